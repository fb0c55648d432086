#!/usr/bin/env bash
# Renders a 60 s 1080p30 edit with cuts and zooms in Chromium, beside FFmpeg transcoding the same
# kept ranges with the same codecs and bit rate.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
node "$ROOT/bench/export_render.mjs"
