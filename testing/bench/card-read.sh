#!/usr/bin/env bash
# Whole-process timing of the program's start-up card read (quilmo-card-read) beside
# pkcs11-tool listing the certificates through the same module and stand-in, on SoftHSM2
# cards with 2 and with 100 certificates. pkcs11-tool reads one slot: slot index 1, which
# holds all but the first certificate. Needs hyperfine.
# Usage: testing/bench/card-read.sh [BUILD-DIR]   (default build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
work="$(mktemp -d /dev/shm/quilmo-card-bench-XXXXXX 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT

for count in 2 100; do
  "$build/testing/quilmo-make-card" --certificates "$count" "$work/card$count" >/dev/null
  mkdir -p "$work/run$count"
  cp "$work/card$count/libp11.ini" "$work/run$count/"
  (
    cd "$work/run$count"
    export SOFTHSM2_CONF="$work/card$count/softhsm2.conf" QUILMO_LIBRARY_DIR="$build/app"
    hyperfine --warmup 3 --min-runs 30 -N \
      --export-json "$work/result$count.json" \
      -n "quilmo-card-read ($count certificates)" "$build/testing/quilmo-card-read" \
      -n "pkcs11-tool --slot-index 1 --list-objects --type cert ($count certificates)" \
      "pkcs11-tool --module $build/app/libquilmo_pkcs11.so --slot-index 1 --list-objects --type cert"
  )
done
