#!/usr/bin/env bash
# Times a whole renewal against the same work done by standard tools, run for run on the same
# card. The program's side: Start to the success dialog (quilmo-demo-driver answering each
# window as it shows, its own time left out, no screenshots). The tools' side: two
# `pkcs11-tool --sign` calls (SHA-1 with RSA on each key) and a curl mutual-TLS POST of the
# envelope the program sent, to the same loopback service, trusting what the program trusts
# (OpenSSL's default store and the provisioned CA). The card is restored as made before every
# run, and the two sides take turns. Prints min and median of each side, the renewing process's
# peak memory and, last, the ratio of the medians.
#
#   testing/bench/renewal.sh [build/release] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
# The renewal's restart ends every "Personal" process it can see: alone in a PID namespace
# where one can be made, the benchmark and anything else running leave each other alone.
if [ -z "${QUILMO_BENCH_ALONE:-}" ]; then
  export QUILMO_BENCH_ALONE=1
  exec "$root/scripts/pid-namespace" "$root/testing/bench/renewal.sh" "$@"
fi
build="$(cd "${1:-build/release}" && pwd)"
runs="${2:-15}"

work="$(mktemp -d "${TMPDIR:-/tmp}/quilmo-bench-XXXXXX")"
. "$root/testing/demo/setup.sh"
trap demo_teardown EXIT
demo_setup >/dev/null
mkdir -p "$work/runtime" "$work/tmp" "$work/run/log"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen
cp "$work/card/libp11.ini" "$work/run/"
cd "$work/run"

# The card as made, put back before every run.
cp -a "$work/card/tokens" "$work/tokens.made"
restore_card() {
  rm -rf "$work/card/tokens"
  cp -a "$work/tokens.made" "$work/card/tokens"
}

# What the program trusts: OpenSSL's default file and folder (or those the environment names
# for OpenSSL), and the provisioned CA.
openssl_dir="$(openssl version -d | sed 's/^OPENSSLDIR: "\(.*\)"$/\1/')"
cert_dir="${SSL_CERT_DIR:-$openssl_dir/certs}"
cat "${SSL_CERT_FILE:-$openssl_dir/cert.pem}" "$work/service/ca.pem" >"$work/trust.pem"
pass="$(tr -d '\r\n' <"$work/service/client.pass")"
head -c 300 /dev/urandom >"$work/data"

peak=0
run_quilmo() {
  restore_card
  "$build/testing/quilmo-demo-driver" --no-screenshots 1111 2222 >"$work/driver.out" ||
    { echo "bench: the renewal failed" >&2; cat "$work/driver.out" >&2; exit 1; }
  local ms kib
  ms="$(sed -n 's/^renewal: Start to the success dialog in \([0-9.]*\) ms.*$/\1/p' "$work/driver.out")"
  [ -n "$ms" ] || { echo "bench: the renewal did not end in the success dialog" >&2; cat "$work/driver.out" >&2; exit 1; }
  # The same work every time: both keys sign a request.
  [ "$(grep -c '^window: "PIN - ' "$work/driver.out")" -eq 2 ] ||
    { echo "bench: the renewal did not sign with both keys" >&2; cat "$work/driver.out" >&2; exit 1; }
  kib="$(sed -n 's/^peak memory: \([0-9]*\) KiB$/\1/p' "$work/driver.out")"
  [ "${kib:-0}" -gt "$peak" ] && peak="$kib"
  echo "$ms" >>"$work/quilmo.ms"
}

run_tools() {
  restore_card
  local start end
  start="$EPOCHREALTIME"
  pkcs11-tool --module "$standin" --slot-index 0 --login --pin 1111 --sign -m SHA1-RSA-PKCS \
    --input-file "$work/data" --output-file "$work/sig0" >/dev/null 2>&1
  pkcs11-tool --module "$standin" --slot-index 1 --login --pin 2222 --sign -m SHA1-RSA-PKCS \
    --input-file "$work/data" --output-file "$work/sig1" >/dev/null 2>&1
  curl -sS -o "$work/reply.xml" --cacert "$work/trust.pem" --capath "$cert_dir" \
    --cert "$work/service/client.pem" --pass "$pass" -H 'Content-Type: text/xml; charset=utf-8' \
    -H 'SOAPAction: ""' --data-binary @"$work/envelope.xml" "$url"
  end="$EPOCHREALTIME"
  grep -q 'name="status">0<' "$work/reply.xml" || { echo "bench: the tools' post was not answered" >&2; exit 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", (e - s) * 1000 }' >>"$work/tools.ms"
}

# One turn of each, not counted: warm caches, and the envelope the program sends.
run_quilmo
sed -n '/^\r$/,$p' "$work/service/requests/$(ls "$work/service/requests" | tail -1)" | tail -n +2 >"$work/envelope.xml"
run_tools
rm -f "$work/quilmo.ms" "$work/tools.ms"

for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    run_quilmo
    run_tools
  else
    run_tools
    run_quilmo
  fi
  [ -n "${BENCH_VERBOSE:-}" ] && echo "run $i: quilmo $(tail -1 "$work/quilmo.ms") ms, tools $(tail -1 "$work/tools.ms") ms" >&2
done

# min and median of a file of numbers, one a line.
summary() { sort -n "$1" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f %.1f\n", v[1], m }'; }
read -r quilmo_min quilmo_median < <(summary "$work/quilmo.ms")
read -r tools_min tools_median < <(summary "$work/tools.ms")
echo "quilmo renewal, Start to success dialog: min $quilmo_min ms, median $quilmo_median ms ($runs runs)"
echo "pkcs11-tool --sign x2 + curl POST:      min $tools_min ms, median $tools_median ms ($runs runs)"
echo "peak memory of the renewing process: $((peak / 1024)) MiB"
awk -v q="$quilmo_median" -v t="$tools_median" 'BEGIN { printf "ratio quilmo / tools: %.2f\n", q / t }'
