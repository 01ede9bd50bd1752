#!/usr/bin/env bash
# Builds the demo's resource packages (examples/demo/packages/<name>/) with the package
# builder into build/demo/: app/ (a copy of the demo app with the packages built in) and
# www/res/<name>/<version>/ (what a static host serves). The signing key is made under
# build/demo/keys/ on first use and never leaves build/.
#   $1  the preset whose package-builder to use (default: release)
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-release}"
version="${DEMO_PACKAGE_VERSION:-1}"
builder="build/$preset/tools/package_builder/package-builder"
out=build/demo

rm -rf "$out/app" "$out/www"
mkdir -p "$out/keys"
cp -r examples/demo/app "$out/app"
key="$out/keys/demo-signing.pem"
[ -f "$key" ] || "$builder" keygen --private-key "$key"
"$builder" trust --private-key "$key" --trusted-keys "$out/app/Resources/package_keys.json" --name demo
for assets in examples/demo/packages/*/; do
  name="$(basename "$assets")"
  "$builder" build --package "$name" --version "$version" --assets "$assets" --private-key "$key" \
    --out "$out/www/res/$name/$version" --builtin-app-dir "$out/app" --clean
done
