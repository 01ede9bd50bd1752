#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted and that no layer includes one above
# it, builds every test with the sanitizers (warnings are errors) and runs them through
# CTest, then builds and runs the same suite optimised (the release preset), then builds
# the fuzz targets with clang and runs each briefly, then runs each benchmark briefly
# from that optimised build (scripts/bench.sh).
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

# The whole suite again, optimised: a test that passes only because the sanitizer build
# happens to leave freed memory as it was fails here. This build also holds the
# benchmarks, so bench.sh below finds them built.
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target fuzzers
if [ -n "$(ctest --preset fuzz -N | grep -E '^ *Test +#')" ]; then
  ctest --preset fuzz
fi

JOBS="$jobs" scripts/bench.sh
