#!/usr/bin/env bash
# Makes the endpoint's self-signed certificate and key for 127.0.0.1 and localhost in the
# given folder (beside the binary) unless a fitting pair is already there. Each machine gets
# its own key; none is ever committed.
#
#   scripts/make-cert.sh FOLDER [DAYS]
#
# DAYS is how long the certificate is valid (825 unless given); the tests make short-lived
# throwaway pairs with it.
set -euo pipefail
dir=${1:?usage: make-cert.sh FOLDER [DAYS]}
days=${2:-825}
crt="$dir/plexa_certificate.crt"
key="$dir/plexa_certificate_key.pem"

# A pair is kept while it stays valid for another 30 days and is a server's certificate that
# can vouch for nothing else. The in-process tests leave a short-lived throwaway pair beside
# the test binaries in the same folder, and earlier versions of this script made the
# certificate an authority: both are replaced here.
fits() {
  local extensions
  openssl x509 -in "$crt" -noout -checkend 2592000 >/dev/null 2>&1 || return 1
  extensions=$(openssl x509 -in "$crt" -noout -ext basicConstraints,extendedKeyUsage 2>/dev/null) || return 1
  grep -q 'CA:FALSE' <<<"$extensions" && grep -q 'TLS Web Server Authentication' <<<"$extensions" &&
    matches
}
# The key is the certificate's: the public key of both is the same.
matches() {
  local fromKey fromCertificate
  fromKey=$(openssl pkey -in "$key" -pubout 2>/dev/null) || return 1
  fromCertificate=$(openssl x509 -in "$crt" -noout -pubkey 2>/dev/null) || return 1
  [ -n "$fromKey" ] && [ "$fromKey" = "$fromCertificate" ]
}
if [ -f "$crt" ] && [ -f "$key" ] && fits; then
  exit 0
fi
mkdir -p "$dir"
umask 077
# Written anew, never into what is there: an old key file keeps its mode and owner when it is
# written over, and a link there would be followed to wherever it points.
rm -f -- "$key" "$crt"
# Browsers accept a certificate for a server only with the names it answers to and a leaf's
# extensions: not an authority (a trusted authority's key could sign for any site), used for
# TLS server authentication.
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -addext "keyUsage=critical,digitalSignature,keyEncipherment" \
  -addext "extendedKeyUsage=serverAuth" \
  -keyout "$key" -out "$crt" 2>/dev/null
chmod 600 "$key"
chmod 644 "$crt"
if ! matches; then
  rm -f -- "$key" "$crt"
  echo "make-cert.sh: the new key and certificate do not match; nothing was left in $dir" >&2
  exit 1
fi
echo "made a self-signed certificate for 127.0.0.1 and localhost in $dir"
echo "browsers trust it once scripts/trust-certificate.sh $dir has run"
