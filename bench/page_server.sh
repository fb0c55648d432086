#!/usr/bin/env bash
# The browser host's command round trip and page load beside bare Node servers, in Chromium.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$ROOT/dev" with-services node "$ROOT/bench/page_server.mjs" "${BUILD:-$ROOT/build}"
