#!/usr/bin/env bash
# The recording benchmark needs an X server it may paint over: it runs inside the test services.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
TOVRENIC_BENCH_TEST_SERVER=1 "$ROOT/dev" with-services "$BUILD/bench/tovrenic_recording_bench"
