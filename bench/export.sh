#!/usr/bin/env bash
# Renders a 60 s 1080p30 and 1080p60 edit with cuts and zooms in Chromium and in the desktop host's
# WebKitGTK, beside FFmpeg transcoding the same kept ranges at the same bit rate; then how soon the
# editor's preview moves after Play in the desktop host; then the memory a render of a 30-minute
# recording takes against one of a 1-minute recording with the same kept time.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -z "${DISPLAY:-}" ]; then exec "$ROOT/dev" with-services bash "$ROOT/bench/export.sh" "$@"; fi
cd "$ROOT/web"
node "$ROOT/bench/export_render.mjs"
node "$ROOT/bench/preview_start.mjs"
node "$ROOT/bench/export_memory.mjs"
