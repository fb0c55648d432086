#!/usr/bin/env bash
# Masks 640x360 camera frames with the page's cutout model in Chromium and prints the rate.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
node "$ROOT/bench/cutout_masks.mjs"
