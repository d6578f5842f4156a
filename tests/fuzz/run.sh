#!/usr/bin/env bash
# Runs every fuzz target for a while, from its committed seeds plus what earlier runs on this
# machine found (kept in the build directory, never committed). Fails on the first crash,
# sanitizer report, leak or hang (an input that runs longer than 10 s), and prints its report;
# the input that caused it is saved under the build directory and named in the report.
#
#   tests/fuzz/run.sh [SECONDS_PER_TARGET]     (default 20; `make test` runs 20, `make bench` 300)
#
# Reproduce a finding:  build-fuzz/fuzz/vantri_fuzz_<name> <input file>
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${1:-20}"
work="$build/fuzz-work"
mkdir -p "$work/artifacts"

status=0
for name in bridge_lines page_message state_file; do
  grown="$work/corpus/$name"
  log="$work/$name.log"
  mkdir -p "$grown"
  if "$build/fuzz/vantri_fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" \
      "$grown" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "fuzz $name: ${seconds}s, ${runs:-?} inputs, ${cov:-cov: ?}, no finding"
  else
    echo "fuzz $name: FAILED (log: $log)"
    tail -n 80 "$log"
    status=1
  fi
done
exit $status
