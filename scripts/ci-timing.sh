#!/usr/bin/env bash
# Times what CI does on a clean machine with few cores: a fresh clone of a commit, an empty compiler
# cache, every step pinned to the given cores.
#   scripts/ci-timing.sh [COMMIT] [CORES]   (defaults: HEAD of this repository, cores 13,14)
# Prints the machine's load, the package step, the build and the tests (wall, user and sys seconds),
# the tests' summed time and the ten slowest tests; everything stays in the folder it names.
# The package step only checks here, as the packages are present: add the time of a new machine's.
set -euo pipefail
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse "${1:-HEAD}")
cores=${2:-13,14}
jobs=$(( $(echo "$cores" | tr ',' '\n' | wc -l) ))
out=$(mktemp -d /tmp/ci-timing.XXXXXX)
git clone -q --no-checkout "$repo" "$out/src"
git -C "$out/src" checkout -q "$commit"
export CCACHE_DIR=$out/ccache
mkdir -p "$CCACHE_DIR"
cd "$out/src"

timed() {
  local name=$1
  shift
  echo "== $name: $*"
  /usr/bin/time -f "%e %U %S" -o "$out/$name.time" taskset -c "$cores" "$@" > "$out/$name.log" 2>&1 || {
    echo "$name failed: see $out/$name.log"
    tail -30 "$out/$name.log"
    exit 1
  }
  read -r wall user sys < "$out/$name.time"
  printf '%-6s %6.0f s wall (%4.1f min), %6.0f s user, %5.0f s sys   load: %s\n' "$name" "$wall" \
    "$(echo "$wall / 60" | bc -l)" "$user" "$sys" "$(uptime | sed 's/.*load average: //')"
}

echo "commit $commit, cores $cores, $out"
echo "load before: $(uptime | sed 's/.*load average: //')"
timed deps scripts/install-deps.sh
timed build make build JOBS="$jobs"
# `make test` once more: its package check and build are no-ops now, so this is the tests' time.
timed test make test JOBS="$jobs"

grep -E '^ *[0-9]+/[0-9]+ Test +#' "$out/test.log" | sed -E 's/.* Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' \
  | sort -rn > "$out/tests-by-time.txt"
echo "tests: $(wc -l < "$out/tests-by-time.txt"), summed time $(awk '{s += $1} END {printf "%.0f", s}' \
  "$out/tests-by-time.txt") s; $(grep -E 'tests passed' "$out/test.log")"
echo "ten slowest:"
head -10 "$out/tests-by-time.txt" | awk '{printf "  %7.1f s  %s\n", $1, $2}'
