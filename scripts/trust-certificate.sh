#!/usr/bin/env bash
# Makes the browsers of this user trust the agent's certificate, so that a web page can open
# wss://127.0.0.1:<port>: adds it to the user's shared NSS database ($HOME/.pki/nssdb, which
# Chromium and Chrome read; made when missing) and to the database of every Firefox profile.
# Run it again after the certificate was renewed: an earlier copy is replaced, never doubled.
#
#   scripts/trust-certificate.sh [--remove] [FOLDER]
#
# FOLDER holds the agent's binary and its plexa_certificate.crt (default: build/bin of this
# tree). --remove takes the certificate out of the same databases again.
set -euo pipefail

usage() {
  echo "usage: trust-certificate.sh [--remove] [FOLDER]" >&2
  exit "$1"
}

remove=0
dir=
for arg in "$@"; do
  case "$arg" in
    --remove) remove=1 ;;
    -h | --help) usage 0 ;;
    -*) usage 2 ;;
    *) [ -z "$dir" ] || usage 2; dir=$arg ;;
  esac
done
[ -n "$dir" ] || dir="$(cd "$(dirname "$0")/.." && pwd)/build/bin"
crt="$dir/plexa_certificate.crt"

# One name for every copy: it is how a later run finds what an earlier one added.
nick="Ondrel agent (127.0.0.1)"

if ! command -v certutil >/dev/null 2>&1; then
  echo "trust-certificate: certutil is missing (Debian package libnss3-tools)" >&2
  exit 1
fi
if [ -z "${HOME:-}" ]; then
  echo "trust-certificate: HOME is not set" >&2
  exit 1
fi
if [ "$remove" -eq 0 ]; then
  if [ ! -f "$crt" ]; then
    echo "trust-certificate: no certificate at $crt (make run, or scripts/make-cert.sh $dir, makes one)" >&2
    exit 1
  fi
  # Refused: a trusted authority's key could sign a certificate for any site, and this key
  # lies in a folder beside a binary. Earlier versions of make-cert.sh made such a one.
  if ! openssl x509 -in "$crt" -noout -ext basicConstraints 2>/dev/null | grep -q 'CA:FALSE'; then
    echo "trust-certificate: $crt is not a server's own certificate; remove it and its key and run scripts/make-cert.sh $dir" >&2
    exit 1
  fi
fi

# Deletes every copy under our name; bounded, since a database that refuses the deletion
# would otherwise keep the loop going.
forget() {
  local db=$1 i
  for i in 1 2 3 4 5 6 7 8; do
    certutil -L -d "$db" -n "$nick" >/dev/null 2>&1 || return 0
    certutil -D -d "$db" -n "$nick" >/dev/null 2>&1 || break
  done
  if certutil -L -d "$db" -n "$nick" >/dev/null 2>&1; then
    echo "trust-certificate: could not remove the certificate from $db" >&2
    return 1
  fi
}

# Each browser trusts a server's own certificate in its own way: Chromium as a trusted peer
# ("P,,"), Firefox only as its own anchor ("C,,"). Neither lets it vouch for another
# certificate: it is no authority (CA:FALSE, checked above).
trust() {
  local db=$1 flags=$2
  forget "$db" || return 1
  certutil -A -d "$db" -n "$nick" -t "$flags" -i "$crt"
}

databases=()
flags=()
shared="$HOME/.pki/nssdb"
if [ "$remove" -eq 0 ] && [ ! -f "$shared/cert9.db" ]; then
  mkdir -p "$shared"
  chmod 700 "$HOME/.pki" "$shared"
  certutil -N -d "sql:$shared" --empty-password
fi
if [ -f "$shared/cert9.db" ]; then
  databases+=("sql:$shared")
  flags+=("P,,")
fi

# Firefox keeps one database per profile: profiles of the Debian package and of the Flatpak.
for profile in "$HOME"/.mozilla/firefox/*/ "$HOME"/.var/app/org.mozilla.firefox/.mozilla/firefox/*/; do
  if [ -f "$profile/cert9.db" ]; then
    databases+=("sql:${profile%/}")
    flags+=("C,,")
  fi
done

status=0
for i in "${!databases[@]}"; do
  db=${databases[$i]}
  if [ "$remove" -eq 1 ]; then
    if forget "$db"; then echo "removed from ${db#sql:}"; else status=1; fi
  else
    if trust "$db" "${flags[$i]}"; then echo "trusted in ${db#sql:}"; else status=1; fi
  fi
done
if [ "$remove" -eq 0 ] && [ "$status" -eq 0 ]; then
  echo "Restart the browser so that it reads the certificate."
fi
exit "$status"
