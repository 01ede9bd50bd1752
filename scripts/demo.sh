#!/usr/bin/env bash
# The whole start of the demo game in the terminal: builds the shell, the package builder
# and the demo's code module, builds the demo's resource packages, serves them and the
# update info from nginx on 127.0.0.1, and runs the shell from the update check to the
# main scene and the game's own exit.
#
# The download cache (build/demo/data) is kept between runs: the first run downloads the
# packages, a second finds nothing to download. `scripts/demo.sh --fresh` empties it first.
set -euo pipefail
cd "$(dirname "$0")/.."

fresh=0
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    -h | --help)
      sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo.sh: unknown option $arg (try --help)" >&2
      exit 2
      ;;
  esac
done

scripts/install-deps.sh

cmake --preset release
cmake --build --preset release -j "$(nproc)" --target shell package-builder Harrowmoss.Demo

export DEMO_BUILD_DIR="$PWD/build/release"
source examples/demo/demo-lib.sh

run="$PWD/build/demo"
mkdir -p "$run"
if [ "$fresh" = 1 ]; then
  rm -rf "$run/data"
fi

echo "== Building the demo's resource packages"
demo_build_packages "$run"

trap demo_stop_nginx EXIT
demo_start_nginx "$run"
demo_write_update_info "$run" "$DEMO_PORT"
demo_prepare_apps "$run" "$DEMO_PORT"
echo "== nginx serves the update info and the packages at http://127.0.0.1:$DEMO_PORT/"
if [ -d "$run/data/Packages" ]; then
  echo "== Starting the shell (the cache from an earlier run is kept)"
else
  echo "== Starting the shell from an empty cache"
fi

# demo_run_shell APP: the shell in the terminal on that app of the run, with a limit in
# case the start cannot finish (the demo game quits by itself well before); ends the
# script unless the game ran.
demo_run_shell() {
  local app="$1"
  local code=0
  build/release/app/shell --app-dir "$run/$app" --data-dir "$run/data" --log-json "$run/last_run.jsonl" \
    --seconds 120 || code=$?
  if [ "$code" != 0 ]; then
    echo "demo.sh: $(demo_status_text "$code") (exit status $code); the log is $run/last_run.jsonl" >&2
    exit "$code"
  fi
  echo "== The demo game ran (exit status 0); the log is $run/last_run.jsonl"
}

demo_run_shell app-host
