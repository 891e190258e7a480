#!/usr/bin/env bash
# Runs the page, display and fuzz tests ROUNDS times on two cores that a competing load keeps busy, the way a
# loaded CI machine runs them, and prints every failure with its test and round, then the tally.
#   scripts/stress-tests.sh [ROUNDS] [CORES]   (defaults: 10 rounds, cores 13,14)
# The build folder is $BUILD (default build/, built beforehand); $ONLY (a ctest -R pattern) keeps only the tests
# it names; $LOAD is the number of busy workers per core (default 1; more starve the tests harder, the way a
# machine at a load of several times its cores does). Each round's ctest output stays in the folder it names.
# Exits non-zero when any test failed in any round.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-10}
cores=${2:-13,14}
build=${BUILD:-$repo/build}
labels='^(ui|display|fuzz)$'
jobs=$(echo "$cores" | tr ',' '\n' | wc -l)
workers=$((jobs * ${LOAD:-1}))
[ -f "$build/CTestTestfile.cmake" ] || { echo "stress-tests: no build in $build (make build first)"; exit 2; }
command -v stress-ng >/dev/null || { echo "stress-tests: stress-ng is missing (scripts/install-deps.sh)"; exit 2; }
out=$(mktemp -d /tmp/stress-tests.XXXXXX)

# The competing load: busy workers on the same cores, for as long as the rounds take.
taskset -c "$cores" stress-ng --cpu "$workers" --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT

echo "stress-tests: $rounds rounds of labels ui, display, fuzz on cores $cores under stress-ng --cpu $workers; logs in $out"
total=0
failed=0
for round in $(seq 1 "$rounds"); do
  log=$out/round-$round.log
  start=$(date +%s)
  taskset -c "$cores" ctest --test-dir "$build" -L "$labels" ${ONLY:+-R "$ONLY"} -j "$jobs" --output-on-failure \
    --timeout 600 > "$log" 2>&1 || true
  ran=$(grep -Ec '^ *[0-9]+/[0-9]+ Test +#' "$log" || true)
  # ctest's closing list: "  123 - name (Failed)" for each test that failed, timed out or did not run.
  fails=$(sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' || true)
  n=0
  [ -z "$fails" ] || n=$(echo "$fails" | wc -l)
  total=$((total + ran))
  failed=$((failed + n))
  echo "round $round: $ran tests, $n failed, $(( $(date +%s) - start )) s; load: $(uptime | sed 's/.*load average: //')"
  if [ -n "$fails" ]; then
    echo "$fails" | sed -E "s/^[[:space:]]+[0-9]+ - /  FAILED round $round: /"
  fi
  [ "$ran" -gt 0 ] || { echo "stress-tests: round $round ran no test, see $log"; failed=$((failed + 1)); }
done
echo "stress-tests: $rounds rounds, $total test runs, $failed failed"
[ "$failed" -eq 0 ]
