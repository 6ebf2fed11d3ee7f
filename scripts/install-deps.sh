#!/usr/bin/env bash
# Installs every Debian package Ondrel needs to build and run, and with --tests also what
# its tests and benchmarks need.
# Idempotent: packages already present are skipped, and the package lists are
# refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config make python3
  libssl-dev openssl
  libwebsockets-dev
  libcurl4-openssl-dev curl
  # host names outside ASCII, converted for their lookup as libcurl converts them
  libidn2-dev
  zlib1g-dev libminizip-dev unzip gzip zip
  libcjson-dev
  libgtk-3-dev libayatana-appindicator3-dev
  procps psmisc
  # the tray icon is rendered from its drawing at build time
  librsvg2-bin
  # scripts/trust-certificate.sh (certutil) and registering the ondrel: links
  libnss3-tools desktop-file-utils xdg-utils
)
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11
  # the clipboard's owner in the clipboard tests
  xclip
  # the browser of the end-to-end test, run headless
  chromium
  # LZW members of the archive tests are written by the real compress
  ncompress
  # the application server the WebSocket client's tests connect to
  python3-websockets
  # make fuzz: the fuzz targets are built with clang and libFuzzer
  clang-14 clang libclang-rt-14-dev libfuzzer-14-dev
  # load for repeat runs of the desktop tests (a busy machine is where their waits matter)
  stress-ng
)

case "${1:-}" in
  "") ;;
  --tests) packages+=("${tests[@]}") ;;
  *) echo "usage: install-deps.sh [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "install-deps: missing packages (${missing[*]}) and not root" >&2
    exit 1
  fi
else
  SUDO=
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
