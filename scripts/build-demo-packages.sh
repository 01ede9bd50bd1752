#!/usr/bin/env bash
# Builds the demo's resource packages (examples/demo/packages/<name>/, the demo's world
# data and its code module) with the package builder into build/demo/: www/res/<name>/
# <version>/ (what a static host serves) and app-offline/ (the demo app with the packages
# built in). The signing key is made under build/demo/keys/ on first use and never leaves
# build/. scripts/demo.sh does this too, then serves and runs them.
#   $1  the preset whose package-builder and demo module to use (default: release)
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-release}"
export DEMO_BUILD_DIR="$PWD/build/$preset"
source examples/demo/demo-lib.sh
demo_build_packages "$PWD/build/demo"
demo_prepare_apps "$PWD/build/demo" 9
