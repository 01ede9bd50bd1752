#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted and that no layer includes one above
# it, builds every test with the sanitizers (warnings are errors) and runs them through
# CTest, then builds the fuzz targets with clang and runs each briefly, then builds the
# benchmarks optimised and runs each briefly (scripts/bench.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Every tracked C++ file is formatted as .clang-format says.
scripts/check-format.sh
# No layer includes a layer above it (platform, config, native_bridge, launcher, app).
scripts/check-layers.sh

jobs=$(nproc)

cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target fuzzers
if [ -n "$(ctest --preset fuzz -N | grep -E '^ *Test +#')" ]; then
  ctest --preset fuzz
fi

scripts/bench.sh
