#!/usr/bin/env bash
# Debian's chromium without a window, as the tests run it: the profile in the given (new,
# empty) folder, nothing fetched for itself (no updates, sync, QUIC or first-run pages: the
# machine has no network beyond loopback), and without its sandbox when run as root, which
# the sandbox refuses (CI runs as root).
#
#   tests/support/headless-chromium.sh PROFILE-FOLDER [CHROMIUM ARGUMENTS...]
set -euo pipefail
profile=${1:?usage: headless-chromium.sh PROFILE-FOLDER [CHROMIUM ARGUMENTS...]}
shift
if ! browser=$(command -v chromium); then
  echo "headless-chromium: chromium is not installed (Debian package chromium)" >&2
  exit 127
fi
flags=(--headless --disable-gpu --disable-quic --no-first-run --no-default-browser-check
  --disable-background-networking --disable-component-update --disable-sync
  "--user-data-dir=$profile")
if [ "$(id -u)" -eq 0 ]; then
  flags+=(--no-sandbox)
fi
exec "$browser" "${flags[@]}" "$@"
