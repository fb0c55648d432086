#!/usr/bin/env bash
# The recording benchmark paints over the whole screen of an X server of its own, large enough for 4K
# (3840x2160), then runs 1080p60 once more with everything pinned to two CPUs.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
BENCH=$BUILD/bench/tovrenic_recording_bench
[ -x "$BENCH" ] || { echo "recording bench: not built"; exit 0; }
command -v Xvfb >/dev/null || { echo "recording bench: needs Xvfb"; exit 0; }

n=140
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 3840x2160x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export TOVRENIC_BENCH_TEST_SERVER=1
"$BENCH"
taskset -c 0,1 "$BENCH" --only 1080p60 --label "1080p60 on 2 CPUs"
# Gaps in the time line: 10 recordings of 600 frames each at 1080p60, at 4K30, and at 1080p60 on two CPUs.
runs=${TOVRENIC_BENCH_GAP_RUNS:-10}
"$BENCH" --gap-runs "$runs" --only 1080p60
"$BENCH" --gap-runs "$runs" --only 4K30
taskset -c 0,1 "$BENCH" --gap-runs "$runs" --only 1080p60 --label "1080p60 on 2 CPUs"
