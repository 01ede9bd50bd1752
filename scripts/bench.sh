#!/usr/bin/env bash
# Builds the benchmarks with optimisation (the release preset) and runs each
# one briefly. Every benchmark compares the shell's code with a reference
# measured in the same run and prints its figures as "... = x (goal <= y)"
# (the update benchmark: the shell executable against curl, for four
# packages). Missing a goal is reported, not failed: the script fails only
# when a benchmark fails to build or run, or reports a ratio it marks ABSURD
# (far beyond its goal, i.e. something is broken rather than slow).
#   BENCH_MIN_TIME  seconds per benchmark (default 0.5)
#   JOBS            build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

min_time="${BENCH_MIN_TIME:-0.5}"
jobs="${JOBS:-$(nproc)}"

cmake --preset release
cmake --build --preset release --target benchmarks -j "$jobs"

status=0
while IFS= read -r bench; do
  echo "== ${bench##*/}"
  "$bench" --benchmark_min_time="$min_time" --benchmark_color=false || status=1
done < <(find build/release/bench -maxdepth 1 -type f -name '*_bench' -perm -u+x | sort)
exit "$status"
