#!/usr/bin/env bash
# End-to-end runs of the shell on the demo game, headless, checked by their exit status
# and their log lines.
#
#   demo_e2e.sh host            host mode from an empty cache, then again with nothing
#                               to download (packages and update info from nginx), and
#                               once more with a FIFO for the cache's active version
#   demo_e2e.sh offline         offline mode: built-in packages only, no server
#   demo_e2e.sh native-too-old  an update info whose minimum native version is above the
#                               app's: the endless update dialog, never the main scene
#   demo_e2e.sh statuses        the exit statuses of runs that never get far: a failed
#                               launch, a refused SDK gate, no boot scene, usage errors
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

# run_shell NAME STATUS APP DATA [options...]: the shell, headless, on folders of the run;
# its log in NAME.jsonl, its standard output in NAME.out and its standard error in
# NAME.err. Fails unless it exits with STATUS.
run_shell() {
  local name="$1" expected="$2" app="$3" data="$4"
  shift 4
  local code=0
  "$SHELL_BIN" --headless --app-dir "$run/$app" --data-dir "$run/$data" --log-json "$run/$name.jsonl" "$@" \
    >"$run/$name.out" 2>"$run/$name.err" </dev/null || code=$?
  if [ "$code" != "$expected" ]; then
    tail -n 40 "$run/$name.err" >&2
    echo "e2e: $name exited with $code ($(demo_status_text "$code")), not $expected ($(demo_status_text "$expected"))" >&2
    return 1
  fi
}

# expect_last_line NAME TEXT: the run's last line on standard error holds TEXT.
expect_last_line() {
  local last
  last=$(tail -n 1 "$run/$1.err")
  case "$last" in
    *"$2"*) ;;
    *)
      echo "e2e: the last line of $1 on stderr is \"$last\", without \"$2\"" >&2
      return 1
      ;;
  esac
}

expect_log() {
  "$LOG_EXPECT" "$run/$1" "$here/expect/$2"
}

# expect_private_folders DATA: every folder of the data folder is its user's alone.
expect_private_folders() {
  local open
  open=$(find "$run/$1" -type d ! -perm 0700)
  if [ -n "$open" ]; then
    echo "e2e: folders of $1 that others may use:" >&2
    stat -c '%a %n' $open >&2
    return 1
  fi
}

case "$scenario" in
  host)
    demo_build_packages "$run"
    demo_start_nginx "$run"
    demo_write_update_info "$run" "$DEMO_PORT"
    demo_prepare_apps "$run" "$DEMO_PORT"
    # Whatever the umask, the folders the shell makes are its user's alone.
    (umask 000 && run_shell first 0 app-host data --seconds 60)
    expect_log first.jsonl host_first.txt
    expect_private_folders data
    run_shell second 0 app-host data --seconds 60
    expect_log second.jsonl host_second.txt
    # A FIFO in place of a cache record is refused at once, never waited on: the run goes
    # on as it would without the record.
    rm "$run/data/Packages/Default/active.version"
    mkfifo "$run/data/Packages/Default/active.version"
    run_shell fifo-record 0 app-host data --seconds 60
    grep -qF "data/Packages/Default/active.version: it is a FIFO, not a regular file" "$run/fifo-record.jsonl"
    ;;
  offline)
    demo_build_packages "$run"
    # No server at all: the offline app must not need one.
    demo_prepare_apps "$run" 9
    run_shell offline 0 app-offline data --seconds 60
    expect_log offline.jsonl offline.txt
    ;;
  native-too-old)
    demo_build_packages "$run"
    demo_start_nginx "$run"
    demo_write_update_info "$run" "$DEMO_PORT" 101
    demo_prepare_apps "$run" "$DEMO_PORT"
    # The dialog never lets the start go on: the run ends at its limit, pressed by itself.
    run_shell too_old 5 app-host data --auto-confirm --seconds 6
    expect_log too_old.jsonl native_too_old.txt
    expect_last_line too_old "Run limit reached: "
    expect_last_line too_old "the installed app is older than the update service allows"
    ;;
  statuses)
    # The demo's own app folder: offline, without built-in packages.
    mkdir -p "$run/app-bare" "$run/app-gate/Resources" "$run/app-empty"
    cp -R "$DEMO_SOURCE_DIR/app/Resources" "$run/app-bare/"
    cp "$DEMO_SOURCE_DIR/app/Resources/boot_scene.json" "$run/app-gate/Resources/"
    # The unified SDK's profile on a channel its gate refuses.
    sed 's/"Vantor_CN"/"Unified_CN_Native"/' "$DEMO_SOURCE_DIR/app/Resources/boot_config.json" \
      >"$run/app-gate/Resources/boot_config.json"

    run_shell failed-launch 4 app-bare data --frames 120
    expect_last_line failed-launch "Run limit reached: the launch failed: "
    run_shell refused-gate 1 app-gate data --seconds 30
    run_shell no-boot-scene 3 app-empty data --seconds 30
    grep -qF "The app has no boot scene ($run/app-empty/Resources/boot_scene.json)" "$run/no-boot-scene.err"
    run_shell unknown-option 2 app-bare data --nope
    run_shell bad-limit 2 app-bare data --frames 0
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "e2e $scenario: passed"
