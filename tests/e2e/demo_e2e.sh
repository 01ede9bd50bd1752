#!/usr/bin/env bash
# End-to-end runs of the shell on the demo game, headless, checked by their log lines.
#
#   demo_e2e.sh host            host mode from an empty cache, then again with nothing
#                               to download (packages and update info from nginx)
#   demo_e2e.sh offline         offline mode: built-in packages only, no server
#   demo_e2e.sh native-too-old  an update info whose minimum native version is above the
#                               app's: the endless update dialog, never the main scene
#
# CTest passes DEMO_BUILD_DIR (the build folder), SHELL_BIN, LOG_EXPECT and WORK_DIR.
set -euo pipefail
trap 'echo "e2e: a step failed at line $LINENO" >&2' ERR
scenario="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../examples/demo/demo-lib.sh"

run="$WORK_DIR/$scenario"
rm -rf "$run"
mkdir -p "$run"
trap demo_stop_nginx EXIT

# run_shell APP DATA LOG [options...]: the shell, headless, with a limit in case it hangs.
run_shell() {
  local app="$1" data="$2" log="$3"
  shift 3
  local code=0
  "$SHELL_BIN" --headless --app-dir "$run/$app" --data-dir "$run/$data" --log-json "$run/$log" "$@" \
    >"$run/$log.out" 2>&1 || code=$?
  echo "$code"
}

expect_log() {
  "$LOG_EXPECT" "$run/$1" "$here/expect/$2"
}

demo_build_packages "$run"
case "$scenario" in
  host)
    demo_start_nginx "$run"
    demo_write_update_info "$run" "$DEMO_PORT"
    demo_prepare_apps "$run" "$DEMO_PORT"
    code=$(run_shell app-host data first.jsonl --seconds 60)
    [ "$code" = 0 ] || { cat "$run/first.jsonl.out"; echo "first run exited with $code" >&2; exit 1; }
    expect_log first.jsonl host_first.txt
    code=$(run_shell app-host data second.jsonl --seconds 60)
    [ "$code" = 0 ] || { cat "$run/second.jsonl.out"; echo "second run exited with $code" >&2; exit 1; }
    expect_log second.jsonl host_second.txt
    ;;
  offline)
    # No server at all: the offline app must not need one.
    demo_prepare_apps "$run" 9
    code=$(run_shell app-offline data offline.jsonl --seconds 60)
    [ "$code" = 0 ] || { cat "$run/offline.jsonl.out"; echo "offline run exited with $code" >&2; exit 1; }
    expect_log offline.jsonl offline.txt
    ;;
  native-too-old)
    demo_start_nginx "$run"
    demo_write_update_info "$run" "$DEMO_PORT" 101
    demo_prepare_apps "$run" "$DEMO_PORT"
    # The dialog never lets the start go on: the run ends at its limit, pressed by itself.
    code=$(run_shell app-host data too_old.jsonl --auto-confirm --seconds 6)
    [ "$code" = 0 ] || { cat "$run/too_old.jsonl.out"; echo "run exited with $code" >&2; exit 1; }
    expect_log too_old.jsonl native_too_old.txt
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "e2e $scenario: passed"
