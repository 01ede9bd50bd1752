#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build, test and run its demo.
# Only what is missing is installed; run as root on Debian 12.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config
  clang libclang-rt-14-dev clang-format
  nlohmann-json3-dev libre2-dev libcurl4-openssl-dev libssl-dev
  libhowardhinnant-date-dev libspdlog-dev libfmt-dev libcli11-dev
  librecast-dev libglm-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  nginx curl openssl ca-certificates
  # locale sources: a test builds a single-byte locale to show texts do not depend on it
  locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Services that come with the packages (nginx) are not started: the demo and the tests run
# their own instances on free ports. Debian's invoke-rc.d asks policy-rc.d first.
policy=/usr/sbin/policy-rc.d
placed_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod +x "$policy"
  placed_policy=1
fi
cleanup() { if [ "$placed_policy" = 1 ]; then rm -f "$policy"; fi; }
trap cleanup EXIT
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
