# Shared steps of the demo (scripts/demo.sh) and of its end-to-end tests: the demo's
# packages, the run's app folders, and nginx serving them on 127.0.0.1. Source it; every
# function takes the run folder, where everything of one run lives:
#
#   keys/           the packages' signing key (made once, kept; never commit it)
#   assets/         the packages' assets: the demo's own (examples/demo/packages/<name>/),
#                   its world data, and its built code module
#   www/            what nginx serves: quilar/update_info.json, res/<package>/<version>/
#   app-host/       the app for the host play mode (no built-in packages: it downloads)
#   app-offline/    the app for the offline play mode (built-in packages only)
#   nginx/          nginx's configuration, pid, logs and temporary files
#
# Needs DEMO_BUILD_DIR: a build folder holding package-builder and the demo's module.

DEMO_SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
DEMO_MODULE_NAME="Harrowmoss.Demo"
DEMO_PACKAGES=(Default Raw)

demo_fail() {
  echo "demo: $*" >&2
  return 1
}

# demo_status_text STATUS: what an exit status of the shell means (`shell --help` lists
# them).
demo_status_text() {
  case "$1" in
    0) echo "the game ran and quit by itself, or the run limit ended it in its main scene" ;;
    1) echo "the SDK gate refused the start-up" ;;
    2) echo "the command line cannot be used" ;;
    3) echo "the shell could not start" ;;
    4) echo "the launch failed" ;;
    5) echo "the run limit ended the run before the main scene" ;;
    10) echo "a step of the demo game's session failed" ;;
    11) echo "the native side ended the demo game's session" ;;
    130) echo "interrupted" ;;
    143) echo "terminated" ;;
    *) echo "an unexpected exit status" ;;
  esac
}

# The package version of a folder of assets: a digest of its files' names and contents,
# so that changed content always comes as a new version (a cache never serves old files
# for a version it already holds).
demo_assets_version() {
  local dir="$1"
  local digest
  digest=$(cd "$dir" && find . -type f ! -name '*.meta' -print0 | LC_ALL=C sort -z |
    xargs -0 sha256sum | sha256sum | cut -c1-12)
  echo "demo-$digest"
}

# demo_build_packages RUN: signing key, assets and both packages, in the remote layout
# under www/res and the built-in layout inside app-offline. Sets DEMO_VERSION_Default and
# DEMO_VERSION_Raw.
demo_build_packages() {
  local run="$1"
  local builder="$DEMO_BUILD_DIR/tools/package_builder/package-builder"
  local modules="$DEMO_BUILD_DIR/demo/modules"
  [ -x "$builder" ] || demo_fail "no package builder at $builder (build the target package-builder)" || return 1
  [ -f "$modules/$DEMO_MODULE_NAME.module" ] ||
    demo_fail "no demo module in $modules (build the target $DEMO_MODULE_NAME)" || return 1

  mkdir -p "$run/keys"
  if [ ! -f "$run/keys/demo_signing_key.pem" ]; then
    "$builder" keygen --private-key "$run/keys/demo_signing_key.pem" --name demo >/dev/null || return 1
  fi

  rm -rf "$run/assets"
  mkdir -p "$run/assets"
  local package
  for package in "${DEMO_PACKAGES[@]}"; do
    cp -R "$DEMO_SOURCE_DIR/packages/$package" "$run/assets/$package"
  done
  # The world's data: large enough that its download takes a few seconds on the demo's
  # rate-limited server, so the progress text shows.
  mkdir -p "$run/assets/Default/_BinaryAssets/World"
  head -c 4194304 < <(yes "harrowmoss terrain row 0123456789abcdef") >"$run/assets/Default/_BinaryAssets/World/terrain.bytes"
  # The package "Raw" carries the code module and its debug symbols as raw files.
  mkdir -p "$run/assets/Raw/_BinaryAssets/Hotfix"
  cp "$modules/$DEMO_MODULE_NAME.module" "$run/assets/Raw/_BinaryAssets/Hotfix/$DEMO_MODULE_NAME.dll.bytes"
  cp "$modules/$DEMO_MODULE_NAME.debug" "$run/assets/Raw/_BinaryAssets/Hotfix/$DEMO_MODULE_NAME.pdb.bytes"

  rm -rf "$run/www/res" "$run/app-offline/BuildinFiles"
  mkdir -p "$run/www/res" "$run/app-offline"
  local version
  for package in "${DEMO_PACKAGES[@]}"; do
    version=$(demo_assets_version "$run/assets/$package")
    printf -v "DEMO_VERSION_$package" '%s' "$version"
    "$builder" build --package "$package" --version "$version" --assets "$run/assets/$package" \
      --private-key "$run/keys/demo_signing_key.pem" --out "$run/www/res/$package/$version" \
      --builtin-app-dir "$run/app-offline" --clean || return 1
  done
}

# demo_prepare_apps RUN PORT: the two app folders (boot scene, boot configuration, the
# trusted key of the packages). The host app asks the update info at the local nginx.
demo_prepare_apps() {
  local run="$1" port="$2"
  local builder="$DEMO_BUILD_DIR/tools/package_builder/package-builder"
  local app
  for app in app-host app-offline; do
    mkdir -p "$run/$app/Resources"
    cp "$DEMO_SOURCE_DIR/app/Resources/boot_scene.json" "$run/$app/Resources/"
    rm -f "$run/$app/Resources/package_keys.json"
    "$builder" trust --private-key "$run/keys/demo_signing_key.pem" \
      --trusted-keys "$run/$app/Resources/package_keys.json" --name demo >/dev/null || return 1
  done
  cp "$DEMO_SOURCE_DIR/app/Resources/boot_config.json" "$run/app-offline/Resources/"
  sed -e "s#@UPDATE_INFO_URL@#http://127.0.0.1:$port/quilar/update_info.json#" \
    -e "s#@NATIVE_VERSION@#${DEMO_NATIVE_VERSION:-100}#" \
    "$DEMO_SOURCE_DIR/host/boot_config.json.in" >"$run/app-host/Resources/boot_config.json"
}

# demo_write_update_info RUN PORT [MIN_NATIVE_VERSION]: the static update-info response.
demo_write_update_info() {
  local run="$1" port="$2" min="${3:-100}"
  mkdir -p "$run/www/quilar"
  sed -e "s#@MIN_NATIVE_VERSION@#$min#" \
    -e "s#@LATEST_NATIVE_VERSION@#$((min > 100 ? min : 100))#" \
    -e "s#@RAW_VERSION@#$DEMO_VERSION_Raw#" \
    -e "s#@DEFAULT_VERSION@#$DEMO_VERSION_Default#" \
    -e "s#@RESOURCE_URL@#http://127.0.0.1:$port/res#" \
    "$DEMO_SOURCE_DIR/server/update_info.json.in" >"$run/www/quilar/update_info.json"
}

# demo_start_nginx RUN: nginx in the foreground of a background job, on a free port of
# 127.0.0.1, sending each response at DEMO_LIMIT_RATE bytes a second at most (default 1m,
# like a modest connection; 0: no limit). Sets DEMO_PORT and DEMO_NGINX_PID; stop it with
# demo_stop_nginx.
demo_start_nginx() {
  local run="$1"
  local dir="$run/nginx"
  local nginx
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$nginx" ] || demo_fail "nginx is not installed (scripts/install-deps.sh installs it)" || return 1
  mkdir -p "$dir/tmp" "$run/www"
  local port
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    sed -e "s#@NGINX_DIR@#$dir#g" -e "s#@WWW_DIR@#$run/www#g" -e "s#@PORT@#$port#g" \
      -e "s#@LIMIT_RATE@#${DEMO_LIMIT_RATE:-1m}#g" \
      "$DEMO_SOURCE_DIR/server/nginx.conf.in" >"$dir/nginx.conf"
    "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    DEMO_NGINX_PID=$!
    # Up once it answers; gone when the port was taken (or the configuration is wrong).
    for _ in $(seq 1 50); do
      if ! kill -0 "$DEMO_NGINX_PID" 2>/dev/null; then
        break
      fi
      # Our nginx answers 204 here; another server that holds the port would not.
      if [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 "http://127.0.0.1:$port/ping")" = 204 ] &&
        kill -0 "$DEMO_NGINX_PID" 2>/dev/null; then
        DEMO_PORT=$port
        return 0
      fi
      sleep 0.1
    done
    demo_stop_nginx
  done
  demo_fail "nginx did not start; see $dir/error.log"
}

demo_stop_nginx() {
  if [ -n "${DEMO_NGINX_PID:-}" ]; then
    kill "$DEMO_NGINX_PID" 2>/dev/null || true
    wait "$DEMO_NGINX_PID" 2>/dev/null || true
    DEMO_NGINX_PID=
  fi
}

# --- The unified native bridge's run (boot profile "Unified_CN_Native"): the app folder
# app-unified, the desktop phone's settings, a per-run CA and the development login
# gateway. Beside the folders above a run then holds:
#
#   app-unified/           the app of the unified CN release (ZervaMainland)
#   tls/                   the run's own CA and the gateway's certificate (never reused)
#   gateway/               the gateway's port, log and the tickets the account SDK issued
#   device_settings.json   how the phone's SDKs behave (--device-settings)

# demo_prepare_unified_app RUN PORT: the app folder of the unified release; it asks the
# update info at the local nginx.
demo_prepare_unified_app() {
  local run="$1" port="$2"
  local builder="$DEMO_BUILD_DIR/tools/package_builder/package-builder"
  local app="$run/app-unified"
  mkdir -p "$app/Resources"
  cp "$DEMO_SOURCE_DIR/app/Resources/boot_scene.json" "$app/Resources/"
  rm -f "$app/Resources/package_keys.json"
  "$builder" trust --private-key "$run/keys/demo_signing_key.pem" \
    --trusted-keys "$app/Resources/package_keys.json" --name demo >/dev/null || return 1
  sed -e "s#@UPDATE_INFO_URL@#http://127.0.0.1:$port/quilar/update_info.json#" \
    -e "s#@NATIVE_VERSION@#${DEMO_NATIVE_VERSION:-100}#" \
    "$DEMO_SOURCE_DIR/unified/boot_config.json.in" >"$app/Resources/boot_config.json"
}

# demo_make_ca RUN: a CA made for this run alone and the gateway's certificate for
# 127.0.0.1, signed by it (the shell trusts the CA through --ca-file).
demo_make_ca() {
  local dir="$1/tls"
  rm -rf "$dir"
  mkdir -p "$dir"
  (
    cd "$dir" &&
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Harrowmoss demo run CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" -keyout ca-key.pem -out ca.pem 2>/dev/null &&
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
        -keyout gateway-key.pem -out gateway.csr 2>/dev/null &&
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >gateway.ext &&
      openssl x509 -req -in gateway.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 \
        -extfile gateway.ext -out gateway.pem 2>/dev/null &&
      rm -f gateway.csr gateway.ext ca.srl && chmod 600 ca-key.pem gateway-key.pem
  ) || demo_fail "the run's CA cannot be made (openssl)"
}

# demo_start_gateway RUN REGISTRY: the development login gateway on a free port of
# 127.0.0.1, admitting the tickets entered in REGISTRY. Sets DEMO_GATEWAY_PORT and
# DEMO_GATEWAY_PID; stop it with demo_stop_gateway. Its log is RUN/gateway/gateway.log.
demo_start_gateway() {
  local run="$1" registry="$2"
  local gateway="$DEMO_BUILD_DIR/tools/login_gateway/login-gateway"
  [ -x "$gateway" ] || demo_fail "no login gateway at $gateway (build the target login-gateway)" || return 1
  mkdir -p "$run/gateway"
  rm -f "$run/gateway/port"
  "$gateway" --cert "$run/tls/gateway.pem" --key "$run/tls/gateway-key.pem" --registry "$registry" \
    --port-file "$run/gateway/port" 2>>"$run/gateway/gateway.log" &
  DEMO_GATEWAY_PID=$!
  for _ in $(seq 1 100); do
    if [ -s "$run/gateway/port" ]; then
      DEMO_GATEWAY_PORT=$(cat "$run/gateway/port")
      return 0
    fi
    kill -0 "$DEMO_GATEWAY_PID" 2>/dev/null || break
    sleep 0.05
  done
  demo_stop_gateway
  demo_fail "the login gateway did not start; see $run/gateway/gateway.log"
}

demo_stop_gateway() {
  if [ -n "${DEMO_GATEWAY_PID:-}" ]; then
    kill "$DEMO_GATEWAY_PID" 2>/dev/null || true
    wait "$DEMO_GATEWAY_PID" 2>/dev/null || true
    DEMO_GATEWAY_PID=
  fi
}

# demo_write_device_settings RUN GATEWAY_PORT REGISTRY: RUN/device_settings.json, a
# TapTap player who accepts every consent and whose access token lasts 80 seconds (so
# that the payment session is refreshed). DEMO_PRIVACY_CONSENT (true) and
# DEMO_TAPTAP_SCHEDULE (one update that lets play go on, after a minute) change it, and
# DEMO_DEVICE_SETTINGS_EXTRA adds sections of the settings file that the template does
# not have, each followed by a comma (`"sdk": {"role_creation": false},`).
demo_write_device_settings() {
  local run="$1" port="$2" registry="$3"
  local schedule='[{"after_seconds": 60, "code": 500}]'
  sed -e "s#@GATEWAY_PORT@#$port#" -e "s#@TICKET_REGISTRY@#$registry#" \
    -e "s#@PRIVACY_CONSENT@#${DEMO_PRIVACY_CONSENT:-true}#" \
    -e "s#@TAPTAP_SCHEDULE@#${DEMO_TAPTAP_SCHEDULE:-$schedule}#" \
    -e "s#@EXTRA_SETTINGS@#${DEMO_DEVICE_SETTINGS_EXTRA:-}#" \
    "$DEMO_SOURCE_DIR/unified/device_settings.json.in" >"$run/device_settings.json"
}
