#!/usr/bin/env bash
# Times a whole renewal (Start to the success dialog, the driver answering at once) against the
# loopback service, beside the same work done by standard tools in the same run: two
# `pkcs11-tool --sign` calls (SHA-1 with RSA on each key) and a curl mutual-TLS POST of the
# same envelope to the same service. Prints both, their ratio and the renewal's peak memory.
#
#   testing/bench/renewal.sh [build/release] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
build="$(cd "${1:-build/release}" && pwd)"
runs="${2:-10}"

work="$(mktemp -d "${TMPDIR:-/tmp}/quilmo-bench-XXXXXX")"
service_pid=""
personal_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "$personal_pid" ] && kill "$personal_pid" 2>/dev/null || true
  if [ -f "$work/personal/starts" ]; then
    while read -r _ pid; do kill "$pid" 2>/dev/null || true; done <"$work/personal/starts"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$root/testing/demo/setup.sh"
demo_setup >/dev/null
mkdir -p "$work/runtime" "$work/tmp" "$work/run/log"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen
cp "$work/card/libp11.ini" "$work/run/"
cd "$work/run"

now_ms() { date +%s%3N; }

quilmo_total=0
tools_total=0
peak=0
for i in $(seq "$runs"); do
  /usr/bin/time -f '%M' -o "$work/rss" "$build/testing/quilmo-demo-driver" 1111 2222 >"$work/driver.out"
  ms="$(sed -n 's/^renewal: Start to the success dialog in \([0-9]*\) ms$/\1/p' "$work/driver.out")"
  [ -n "$ms" ] || { echo "bench: run $i did not renew" >&2; cat "$work/driver.out" >&2; exit 1; }
  rss="$(cat "$work/rss")"
  [ "$rss" -gt "$peak" ] && peak="$rss"
  quilmo_total=$((quilmo_total + ms))
  [ -n "${BENCH_VERBOSE:-}" ] && echo "run $i: $ms ms" >&2

  # The same work by standard tools: sign with both keys, post the envelope just sent.
  request="$(ls "$work/service/requests" | tail -1)"
  sed -n '/^\r$/,$p' "$work/service/requests/$request" | tail -n +2 >"$work/envelope.xml"
  head -c 300 /dev/urandom >"$work/data"
  start="$(now_ms)"
  pkcs11-tool --module "$standin" --slot-index 0 --login --pin 1111 --sign -m SHA1-RSA-PKCS \
    --input-file "$work/data" --output-file "$work/sig0" >/dev/null 2>&1
  pkcs11-tool --module "$standin" --slot-index 1 --login --pin 2222 --sign -m SHA1-RSA-PKCS \
    --input-file "$work/data" --output-file "$work/sig1" >/dev/null 2>&1
  curl -sS -o "$work/reply.xml" --cacert "$work/service/ca.pem" --cert "$work/service/client.pem" \
    --pass "$(tr -d '\r\n' <"$work/service/client.pass")" -H 'Content-Type: text/xml; charset=utf-8' \
    -H 'SOAPAction: ""' --data-binary @"$work/envelope.xml" "$url"
  tools_total=$((tools_total + $(now_ms) - start))
  grep -q 'name="status">0<' "$work/reply.xml" || { echo "bench: the tools' post was not answered" >&2; exit 1; }
done
echo "quilmo renewal, Start to success dialog: $((quilmo_total / runs)) ms (mean of $runs)"
echo "pkcs11-tool --sign x2 + curl POST:      $((tools_total / runs)) ms (mean of $runs)"
awk -v q="$quilmo_total" -v t="$tools_total" 'BEGIN { printf "ratio quilmo / tools: %.2f\n", q / t }'
echo "peak memory (max RSS) of the renewing process: $((peak / 1024)) MiB"
