#!/usr/bin/env bash
# End-to-end runs of the shell on the demo game with the boot profile "Unified_CN_Native":
# the desktop phone's account SDK, nginx for the update info and the packages, and the
# development login gateway over HTTPS with the run's own CA. Checked by their log lines
# and their exit statuses, and every run is searched for secrets.
#
#   native_e2e.sh session            the whole session: sign-in, gateway, role report,
#                                    payment session refresh, wallet, checkout, logout
#   native_e2e.sh second-run         a second run on the same data finds the role the
#                                    first one created
#   native_e2e.sh consent-refused    the native privacy consent is declined: the start stops
#   native_e2e.sh gateway-refused    a gateway that knows none of the SDK's tickets
#   native_e2e.sh taptap-restricted  the TapTap check restricts play in the middle of it
#   native_e2e.sh cashier-unavailable    an activity without a cashier display: the
#                                        warning, and the order is checked out all the same
#   native_e2e.sh without-role-creation  a phone without native role creation: the second
#                                        run signs in on the separate road, by the account's
#                                        number, and plays to the end
#   native_e2e.sh phone-logout       the phone signs the player out during play
#
# CTest passes DEMO_BUILD_DIR (the build folder), SHELL_BIN, LOG_EXPECT and WORK_DIR.
set -euo pipefail
trap 'echo "e2e: a step failed at line $LINENO" >&2' ERR
scenario="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../examples/demo/demo-lib.sh"

# The demo game's exit statuses (examples/demo/game/DemoSession.h), and the shell's when
# the SDK gate refuses the start-up (shell --help).
readonly SESSION_COMPLETED=0 SESSION_FAILED=10 SESSION_ENDED=11 GATE_REFUSED=1

run="$WORK_DIR/native-$scenario"
rm -rf "$run"
mkdir -p "$run"
trap 'demo_stop_gateway; demo_stop_nginx' EXIT

# run_shell DATA LOG: the unified app, headless, with the phone's settings and the run's
# CA; a limit in case it hangs. Prints the exit status.
run_shell() {
  local data="$1" log="$2"
  local code=0
  "$SHELL_BIN" --headless --app-dir "$run/app-unified" --data-dir "$run/$data" --log-json "$run/$log" \
    --device-settings "$run/device_settings.json" --ca-file "$run/tls/ca.pem" --seconds 90 \
    >"$run/$log.out" 2>&1 || code=$?
  echo "$code"
}

expect_log() {
  "$LOG_EXPECT" "$run/$1" "$here/expect/$2"
}

expect_status() {
  local got="$1" wanted="$2" log="$3"
  if [ "$got" != "$wanted" ]; then
    cat "$run/$log.out" >&2
    echo "e2e: the shell exited with $got, not $wanted" >&2
    exit 1
  fi
}

# No token, login line, login signature or request body in what a run leaves: its log
# files, its terminal output, its data folder (the account SDK's store holds digests
# only) and the gateway's files.
scan_for_secrets() {
  local settings="$here/../../native_bridge/protocol/NativeTolvexBuildSettings.h"
  local prefix name patterns=()
  for name in AccessTokenPrefix RefreshTokenPrefix GatewayUserTokenPrefix; do
    prefix=$(sed -n "s/.*$name = \"\\([^\"]*\\)\".*/\\1/p" "$settings")
    [ -n "$prefix" ] || { echo "e2e: no $name in $settings" >&2; exit 1; }
    patterns+=("$prefix[A-Za-z0-9_-]{43}")
  done
  patterns+=('tolvex1:[0-9]+:[0-9]+:[A-F0-9]{30}' '"(accessToken|refresh_token|access_token|login_sign|role_grant|policy_grant|eligibility_grant|payload)"')
  local pattern found=0
  for pattern in "${patterns[@]}"; do
    if grep -rlaE "$pattern" "$run" --exclude-dir=www --exclude-dir=assets --exclude-dir=app-offline \
      --exclude-dir=app-host --exclude-dir=keys --exclude-dir=tls --exclude=device_settings.json >"$run/leaks" 2>/dev/null; then
      echo "e2e: a secret of the form $pattern is in:" >&2
      cat "$run/leaks" >&2
      found=1
    fi
  done
  # A login signature on its own, in the text the run wrote.
  if grep -laE '(^|[^A-Za-z0-9])[A-F0-9]{30}([^A-Za-z0-9]|$)' "$run"/*.jsonl "$run"/*.out "$run"/gateway/* \
    "$run"/data/native-account-sdk/* >"$run/leaks" 2>/dev/null; then
    echo "e2e: a login signature is in:" >&2
    cat "$run/leaks" >&2
    found=1
  fi
  [ "$found" = 0 ] || exit 1
}

demo_build_packages "$run"
demo_start_nginx "$run"
demo_write_update_info "$run" "$DEMO_PORT"
demo_prepare_apps "$run" "$DEMO_PORT"
demo_prepare_unified_app "$run" "$DEMO_PORT"
demo_make_ca "$run"
registry="$run/gateway/issued-tickets.json"
case "$scenario" in
  gateway-refused)
    # This gateway reads another registry, so the tickets the SDK enters never reach it.
    demo_start_gateway "$run" "$run/gateway/someone-elses-tickets.json"
    ;;
  *)
    demo_start_gateway "$run" "$registry"
    ;;
esac
[ "$scenario" = consent-refused ] && export DEMO_PRIVACY_CONSENT=false
[ "$scenario" = taptap-restricted ] && export DEMO_TAPTAP_SCHEDULE='[{"after_seconds": 2, "code": 1030}]'
[ "$scenario" = cashier-unavailable ] && export DEMO_DEVICE_SETTINGS_EXTRA='"sdk": {"cashier_display": false},'
[ "$scenario" = phone-logout ] && export DEMO_DEVICE_SETTINGS_EXTRA='"sdk": {"logout_after_seconds": 3},'
demo_write_device_settings "$run" "$DEMO_GATEWAY_PORT" "$registry"

case "$scenario" in
  session)
    # Under any umask the account SDK's folder and store are the user's alone.
    code=$(umask 000 && run_shell data session.jsonl)
    expect_status "$code" "$SESSION_COMPLETED" session.jsonl
    expect_log session.jsonl native_session.txt
    grep -q '^\[Gateway\] 200 admitted role' "$run/gateway/gateway.log"
    modes=$(stat -c '%a' "$run/data" "$run/data/native-account-sdk" "$run/data/native-account-sdk/store.json" | xargs)
    if [ "$modes" != "700 700 600" ]; then
      echo "e2e: the data folder, the account SDK's folder and its store have the modes $modes" >&2
      exit 1
    fi
    ;;
  second-run)
    code=$(run_shell data first.jsonl)
    expect_status "$code" "$SESSION_COMPLETED" first.jsonl
    expect_log first.jsonl native_session.txt
    code=$(run_shell data second.jsonl)
    expect_status "$code" "$SESSION_COMPLETED" second.jsonl
    expect_log second.jsonl native_second.txt
    # The very role the first run created.
    created=$(grep -o 'created role [0-9]*' "$run/first.jsonl" | grep -o '[0-9]*$')
    found=$(grep -o 'found role [0-9]*' "$run/second.jsonl" | grep -o '[0-9]*$')
    entered=$(grep -o 'Entered the game as role [0-9]*' "$run/second.jsonl" | grep -o '[0-9]*$')
    if [ -z "$created" ] || [ "$created" != "$found" ] || [ "$found" != "$entered" ]; then
      echo "e2e: the first run created role '$created', the second found '$found' and entered as '$entered'" >&2
      exit 1
    fi
    ;;
  consent-refused)
    code=$(run_shell data refused.jsonl)
    expect_status "$code" "$GATE_REFUSED" refused.jsonl
    expect_log refused.jsonl native_consent_refused.txt
    ;;
  gateway-refused)
    code=$(run_shell data refused.jsonl)
    expect_status "$code" "$SESSION_FAILED" refused.jsonl
    expect_log refused.jsonl native_gateway_refused.txt
    grep -q '^\[Gateway\] 403 ticket_unknown' "$run/gateway/gateway.log"
    ;;
  taptap-restricted)
    code=$(run_shell data restricted.jsonl)
    expect_status "$code" "$SESSION_ENDED" restricted.jsonl
    expect_log restricted.jsonl native_taptap_restricted.txt
    ;;
  cashier-unavailable)
    code=$(run_shell data session.jsonl)
    expect_status "$code" "$SESSION_COMPLETED" session.jsonl
    expect_log session.jsonl native_cashier_unavailable.txt
    ;;
  without-role-creation)
    # The first run creates the player's role; the phone then stops creating roles.
    code=$(run_shell data first.jsonl)
    expect_status "$code" "$SESSION_COMPLETED" first.jsonl
    DEMO_DEVICE_SETTINGS_EXTRA='"sdk": {"role_creation": false},' \
      demo_write_device_settings "$run" "$DEMO_GATEWAY_PORT" "$registry"
    code=$(run_shell data second.jsonl)
    expect_status "$code" "$SESSION_COMPLETED" second.jsonl
    expect_log second.jsonl native_without_role_creation.txt
    if ! grep -qE '"\[Demo\] Signed in as [1-9][0-9]{0,19}"' "$run/second.jsonl"; then
      echo "e2e: the separate road did not sign in by the account's number" >&2
      exit 1
    fi
    ;;
  phone-logout)
    code=$(run_shell data logout.jsonl)
    expect_status "$code" "$SESSION_ENDED" logout.jsonl
    expect_log logout.jsonl native_phone_logout.txt
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
scan_for_secrets
echo "e2e native $scenario: passed"
