#!/usr/bin/env bash
# The time from the program's start to a usable main window, in the desktop host and the browser host.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$ROOT/dev" with-services node "$ROOT/bench/start.mjs" "${BUILD:-$ROOT/build}"
