#!/usr/bin/env bash
# The whole start of the demo game in the terminal: builds the shell, the package builder,
# the demo's code module and the development login gateway, builds the demo's resource
# packages, serves them and the update info from nginx on 127.0.0.1, and runs the shell
# from the update check to the main scene and the game's own exit.
#
# By default the app is the unified CN release (boot profile "Unified_CN_Native"): the
# desktop phone's native account SDK passes the SDK gate, and the demo game plays a whole
# session on the unified bridge (sign-in, the login gateway over HTTPS with this run's own
# CA, role report, payment session, wallet, checkout, logout). `--publisher` runs the
# publisher-SDK release instead, whose gate is the publisher's privacy consent; the game
# then plays its session on the phone's publisher SDK and leaves through the SDK's exit.
#
# The download cache and the account SDK's store (build/demo/data) are kept between runs:
# the first run downloads the packages and creates the player's role, a second finds both.
# `scripts/demo.sh --fresh` empties the data folder first.
set -euo pipefail
cd "$(dirname "$0")/.."

fresh=0
publisher=0
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    --publisher) publisher=1 ;;
    -h | --help)
      sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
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
# As many jobs as CMAKE_BUILD_PARALLEL_LEVEL says when it is set (a shared machine), else one
# a core.
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target shell package-builder Harrowmoss.Demo login-gateway

export DEMO_BUILD_DIR="$PWD/build/release"
source examples/demo/demo-lib.sh

run="$PWD/build/demo"
mkdir -p "$run"
if [ "$fresh" = 1 ]; then
  rm -rf "$run/data"
fi

echo "== Building the demo's resource packages"
demo_build_packages "$run"

trap 'demo_stop_gateway; demo_stop_nginx' EXIT
demo_start_nginx "$run"
demo_write_update_info "$run" "$DEMO_PORT"
demo_prepare_apps "$run" "$DEMO_PORT"
echo "== nginx serves the update info and the packages at http://127.0.0.1:$DEMO_PORT/"

# run_publisher and run_unified start the shell in the terminal (with a limit in case the
# start cannot finish; the game quits by itself well before) and set `code` to its exit
# status.
code=0
run_publisher() {
  build/release/app/shell --app-dir "$run/app-host" --data-dir "$run/data" --log-json "$run/last_run.jsonl" \
    --seconds 120 || code=$?
}

run_unified() {
  demo_prepare_unified_app "$run" "$DEMO_PORT"
  demo_make_ca "$run"
  demo_start_gateway "$run" "$run/gateway/issued-tickets.json"
  echo "== The login gateway listens at https://127.0.0.1:$DEMO_GATEWAY_PORT/ (CA: $run/tls/ca.pem)"
  demo_write_device_settings "$run" "$DEMO_GATEWAY_PORT" "$run/gateway/issued-tickets.json"
  build/release/app/shell --app-dir "$run/app-unified" --data-dir "$run/data" --log-json "$run/last_run.jsonl" \
    --device-settings "$run/device_settings.json" --ca-file "$run/tls/ca.pem" --seconds 120 || code=$?
}

if [ -d "$run/data/Packages" ]; then
  echo "== Starting the shell (the data from an earlier run is kept)"
else
  echo "== Starting the shell from an empty data folder"
fi
if [ "$publisher" = 1 ]; then
  run_publisher
else
  run_unified
fi
if [ "$code" != 0 ]; then
  echo "demo.sh: $(demo_status_text "$code") (exit status $code); the log is $run/last_run.jsonl" >&2
  exit "$code"
fi
if [ "$publisher" = 1 ]; then
  echo "== The demo game played its session on the publisher SDK (exit status 0); the log is $run/last_run.jsonl"
else
  echo "== The demo game played its session on the unified bridge (exit status 0); the log is $run/last_run.jsonl"
fi
