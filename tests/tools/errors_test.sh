#!/usr/bin/env bash
# The shell, the package builder and the login gateway on a bad command line and on files
# or addresses they cannot use: a usage error ends each of them with status 2, --help with
# 0, and every other error says which file or address and the system's reason.
#
# CTest passes DEMO_BUILD_DIR (the build folder), SHELL_BIN and WORK_DIR.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../examples/demo/demo-lib.sh"
builder="$DEMO_BUILD_DIR/tools/package_builder/package-builder"
gateway="$DEMO_BUILD_DIR/tools/login_gateway/login-gateway"

run="$WORK_DIR/tool-errors"
rm -rf "$run"
mkdir -p "$run/assets" "$run/keys"
trap 'demo_stop_gateway' EXIT
echo "bytes" >"$run/assets/One.bytes"
"$builder" keygen --private-key "$run/keys/key.pem" >/dev/null
demo_make_ca "$run"
cert="$run/tls/gateway.pem"
key="$run/tls/gateway-key.pem"

failures=0
# expect STATUS TEXT COMMAND...: the command ends with STATUS, and what it writes to
# standard error holds TEXT.
expect() {
  local status="$1" text="$2"
  shift 2
  local code=0 said
  said=$("$@" 2>&1 >/dev/null) || code=$?
  if [ "$code" != "$status" ] || [[ "$said" != *"$text"* ]]; then
    echo "FAILED: $*" >&2
    echo "  ended with $code (expected $status) and said: $said" >&2
    echo "  expected it to say: $text" >&2
    failures=$((failures + 1))
  fi
}

# Usage errors, of every kind the argument library tells apart.
expect 2 "The following argument was not expected: --nope" "$SHELL_BIN" --nope
expect 2 "--frames: expected a positive number" "$SHELL_BIN" --frames 0
expect 2 "--sdk-int: Value 0 not in range" "$SHELL_BIN" --sdk-int 0
expect 2 "A subcommand is required" "$builder"
expect 2 "--private-key is required" "$builder" build --package Raw --version 1 --assets "$run/assets" --out "$run/o"
expect 2 "The following argument was not expected: --nope" "$builder" keygen --private-key "$run/k.pem" --nope
expect 2 "--cert is required" "$gateway" --key "$key" --registry "$run/r.json"
expect 2 "--port: Value 70000 not in range" "$gateway" --cert "$cert" --key "$key" --registry "$run/r.json" --port 70000
expect 2 "The following argument was not expected: stray" "$gateway" --cert "$cert" --key "$key" --registry r stray
for program in "$SHELL_BIN" "$builder" "$gateway"; do
  expect 0 "" "$program" --help
done

# Files and addresses that cannot be used: named, with the reason.
expect 3 "cannot open log file $run/none/log.jsonl: No such file or directory" \
  "$SHELL_BIN" --headless --app-dir "$DEMO_SOURCE_DIR/app" --data-dir "$run/data" --log-json "$run/none/log.jsonl" \
  --frames 1
expect 1 "cannot read $run/keys/none.pem: No such file or directory" \
  "$builder" build --package Raw --version 1 --assets "$run/assets" --private-key "$run/keys/none.pem" --out "$run/o"
expect 1 "--clean refuses the output folder $run: it holds the asset folder $run/assets" \
  "$builder" build --package Raw --version 1 --assets "$run/assets" --private-key "$run/keys/key.pem" --out "$run" --clean
expect 1 "--clean refuses the output folder $run/keys: it holds the private key" \
  "$builder" build --package Raw --version 1 --assets "$run/assets" --private-key "$run/keys/key.pem" \
  --out "$run/keys" --clean
[ -f "$run/keys/key.pem" ] && [ -f "$run/assets/One.bytes" ] || {
  echo "FAILED: a refused clean removed an input" >&2
  failures=$((failures + 1))
}
expect 1 "[Gateway] cannot read the certificate $run/tls/none.pem: No such file or directory" \
  "$gateway" --cert "$run/tls/none.pem" --key "$key" --registry "$run/r.json"
expect 1 "[Gateway] the certificate $cert or its key $cert cannot be used: " \
  "$gateway" --cert "$cert" --key "$cert" --registry "$run/r.json"
expect 1 "[Gateway] cannot write the port file $run/none/port: No such file or directory" \
  "$gateway" --cert "$cert" --key "$key" --registry "$run/r.json" --port-file "$run/none/port"
# A port that another gateway holds.
demo_start_gateway "$run" "$run/r.json"
expect 1 "[Gateway] cannot listen on 127.0.0.1 port $DEMO_GATEWAY_PORT: Address already in use" \
  "$gateway" --cert "$cert" --key "$key" --registry "$run/r.json" --port "$DEMO_GATEWAY_PORT"

if [ "$failures" != 0 ]; then
  echo "$failures of the checks failed" >&2
  exit 1
fi
echo "every usage error ended with 2, every other error named its file or address and the reason"
