#!/usr/bin/env bash
# Builds the shell and runs it on the bundled demo app, headless, until it quits.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset release
cmake --build --preset release -j "$(nproc)" --target shell package-builder
scripts/build-demo-packages.sh release

data=build/demo-data
mkdir -p "$data"
exec build/release/app/shell --app-dir build/demo/app --data-dir "$data" --headless --seconds 3
