#!/usr/bin/env bash
# Makes the endpoint's self-signed certificate and key for localhost in the
# given folder (beside the binary) unless both are already there. Each machine
# gets its own key; none is ever committed.
set -euo pipefail
dir=${1:?usage: make-cert.sh FOLDER}
crt="$dir/plexa_certificate.crt"
key="$dir/plexa_certificate_key.pem"
# A pair that is there and stays valid for another 30 days is kept. The in-process
# tests leave a short-lived throwaway pair beside the test binaries in the same folder;
# that one is replaced here by a real one.
if [ -f "$crt" ] && [ -f "$key" ] && openssl x509 -in "$crt" -noout -checkend 2592000 >/dev/null 2>&1; then
  exit 0
fi
mkdir -p "$dir"
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 \
  -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$key" -out "$crt" 2>/dev/null
chmod 600 "$key"
chmod 644 "$crt"
echo "made a self-signed certificate for localhost in $dir"
