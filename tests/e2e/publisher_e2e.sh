#!/usr/bin/env bash
# End-to-end runs of the shell on the demo game as the publisher-SDK release (the host
# app: a publisher profile on TapTapMainland), with the desktop phone's publisher SDK and
# nginx serving the update info and the packages. Checked by their log lines and their
# exit statuses.
#
#   publisher_e2e.sh session        the whole session: SDK start, sign-in, real-name state,
#                                   role upload, play, payment, sign-in check, logout, and
#                                   the SDK's exit, which ends the app
#   publisher_e2e.sh init-failed    the publisher SDK refuses to start after the consent
#   publisher_e2e.sh phone-logout   the publisher signs the player out during play
#
# CTest passes DEMO_BUILD_DIR (the build folder), SHELL_BIN, LOG_EXPECT and WORK_DIR.
set -euo pipefail
trap 'echo "e2e: a step failed at line $LINENO" >&2' ERR
scenario="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../examples/demo/demo-lib.sh"

# The demo game's exit statuses (examples/demo/game/DemoSession.h).
readonly SESSION_COMPLETED=0 SESSION_FAILED=10 SESSION_ENDED=11

run="$WORK_DIR/publisher-$scenario"
rm -rf "$run"
mkdir -p "$run"
trap demo_stop_nginx EXIT

# run_shell LOG [options...]: the publisher release, headless, on a fresh data folder; a
# limit in case it hangs. Prints the exit status.
run_shell() {
  local log="$1"
  shift
  local code=0
  "$SHELL_BIN" --headless --app-dir "$run/app-host" --data-dir "$run/data" --log-json "$run/$log" --seconds 60 \
    "$@" >"$run/$log.out" 2>&1 </dev/null || code=$?
  echo "$code"
}

expect_status() {
  local got="$1" wanted="$2" log="$3"
  if [ "$got" != "$wanted" ]; then
    cat "$run/$log.out" >&2
    echo "e2e: the shell exited with $got ($(demo_status_text "$got")), not $wanted" >&2
    exit 1
  fi
}

# write_settings JSON: the phone's settings file of this run, RUN/device_settings.json.
write_settings() {
  printf '%s\n' "$1" >"$run/device_settings.json"
}

demo_build_packages "$run"
demo_start_nginx "$run"
demo_write_update_info "$run" "$DEMO_PORT"
demo_prepare_apps "$run" "$DEMO_PORT"

case "$scenario" in
  session)
    # The phone's defaults, as scripts/demo.sh --publisher runs it.
    code=$(run_shell session.jsonl)
    expect_status "$code" "$SESSION_COMPLETED" session.jsonl
    "$LOG_EXPECT" "$run/session.jsonl" "$here/expect/publisher_session.txt"
    ;;
  init-failed)
    write_settings '{"publisher": {"init": {"fail": "no network"}}}'
    code=$(run_shell failed.jsonl --device-settings "$run/device_settings.json")
    expect_status "$code" "$SESSION_FAILED" failed.jsonl
    "$LOG_EXPECT" "$run/failed.jsonl" "$here/expect/publisher_init_failed.txt"
    ;;
  phone-logout)
    write_settings '{"publisher": {"logout_after_seconds": 1.5}}'
    code=$(run_shell logout.jsonl --device-settings "$run/device_settings.json")
    expect_status "$code" "$SESSION_ENDED" logout.jsonl
    "$LOG_EXPECT" "$run/logout.jsonl" "$here/expect/publisher_phone_logout.txt"
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "e2e publisher $scenario: passed"
