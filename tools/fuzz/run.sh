#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for some seconds, each from its corpus folder (which
# the target fills with its own seeds first), then prints one table: executions, coverage, corpus
# and findings per target. Fails when any target found something.
#   tools/fuzz/run.sh <build folder> <seconds per target>
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
logs=$build/fuzz-logs
mkdir -p "$logs"
rows=()
failed=0
for f in $(find "$build/bin" -name 'fuzz_*' -type f -executable | sort); do
  name=$(basename "$f")
  corpus=$build/corpus/$name
  findings=$build/findings/$name
  log=$logs/$name.log
  mkdir -p "$corpus" "$findings"
  marker=$(mktemp)
  echo "== $name ($seconds s)"
  # A hang of 10 s, a process over 2.5 GB or any sanitizer report is a finding.
  (cd "$build" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus") >"$log" 2>&1
  status=$?
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | awk '{print $2}')
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  units=$(find "$corpus" -type f | wc -l)
  inputs=$(find "$findings" -type f -newer "$marker")
  rm -f "$marker"
  found=$(grep -c . <<<"$inputs")
  if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
    failed=1
    [ "$found" -eq 0 ] && found="exit $status"
    grep -E 'ERROR: |runtime error|SUMMARY|DEADLY|timeout|out-of-memory' "$log" | head -n 12
    [ -n "$inputs" ] && echo "input: $inputs"
  fi
  rows+=("$(printf '%-42s %12s %8s %9s %8s  %s' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$units" "$found")")
done
echo
printf '%-42s %12s %8s %9s %8s  %s\n' target executions coverage features corpus findings
for r in "${rows[@]}"; do echo "$r"; done
echo "logs in $logs, findings in $build/findings"
exit $failed
