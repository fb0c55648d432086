#!/usr/bin/env bash
# Kills the program at many random moments of every operation the crash suite covers (100 each
# unless TOVRENIC_CRASH_RUNS says otherwise) and prints the suite's result: whether anything saved
# before a kill was lost, or the library listed a damaged item, after the next start. Run by hand
# (it takes an hour or more); the usual test run gives each operation a few kills only.
#   bench/kill-runs/run.sh                       # 100 kills per operation, a new seed
#   TOVRENIC_CRASH_SEED=123 bench/kill-runs/run.sh  # the moments of an earlier run again
#   bench/kill-runs/run.sh -t screenshot         # only the operations whose test names match
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export TOVRENIC_CRASH_RUNS=${TOVRENIC_CRASH_RUNS:-100}
# One file, so one desktop.
export TOVRENIC_E2E_JOBS=1
exec "$ROOT/dev" e2e crash.test.ts "$@"
