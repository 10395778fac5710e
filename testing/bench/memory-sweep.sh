#!/usr/bin/env bash
# Runs whole renewals on a private X server (Xvfb) under address-space limits (`ulimit -v`),
# with the loopback service's normal reply and with a reply of 1 MiB, and prints one line a run:
# the limit, how the run ended, its exit status and its time. quilmo-demo-driver answers every
# window as a user would, the fatal box included; the card is restored as made before every run.
# A run that has not ended after the wait (60 s) is photographed (the X server's screen, a PNG
# under $SWEEP_LOGS or build/memory-sweep/) and killed. A by-hand tool, not part of the tests.
#
#   testing/bench/memory-sweep.sh [build/release] [first MB] [last MB] [step MB] [wait s]
#
# Ends as:
#   renewed            the success dialog came
#   out of memory      "Out of memory" on standard error (", box" when the box was shown and
#                      answered; ", still running" with the screenshot when it was not answered)
#   server error box   the renewal's error box, with the reply's fault (gSOAP's own "Out of
#                      memory" where its allocation failed), answered, then the renewal's end
#   toolkit fatal      Qt's fatal error (on standard error), exit code 1
#   start failed       the main dialog did not open, with the first line of standard error
#   HANG               still running after the wait, without a report; the screenshot follows
#   other              anything else; the first line of standard error follows
# and the run's credential files or a core file left behind are named after it. With SWEEP_LOGS
# set to a folder, each run's standard output and error are kept there.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
# The renewal's restart ends every "Personal" process it can see: alone in a PID namespace.
if [ -z "${QUILMO_BENCH_ALONE:-}" ]; then
  export QUILMO_BENCH_ALONE=1
  exec "$root/scripts/pid-namespace" "$root/testing/bench/memory-sweep.sh" "$@"
fi
build="$(cd "${1:-build/release}" && pwd)"
first="${2:-90}"
last="${3:-260}"
step="${4:-4}"
wait="${5:-60}"
shots="${SWEEP_LOGS:-$(pwd)/build}/memory-sweep"
mkdir -p "$shots"

work="$(mktemp -d "${TMPDIR:-/tmp}/quilmo-sweep-XXXXXX")"
xvfb_pid=""
. "$root/testing/demo/setup.sh"
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  demo_teardown
}
trap cleanup EXIT
demo_setup >/dev/null
mkdir -p "$work/runtime" "$work/tmp" "$work/run/log"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
cp "$work/card/libp11.ini" "$work/run/"
cp -a "$work/card/tokens" "$work/tokens.made"

# The X server: it writes its display number once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.out" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  display="$(cat "$work/display")"
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "sweep: Xvfb did not start" >&2; cat "$work/xvfb.out" >&2; exit 1; }
export DISPLAY=":$display"
cd "$work/run"

run_once() {
  local reply="$1" mb="$2"
  rm -rf "$work/card/tokens" "$work/run/log"/* "$work/tmp"/* "$work/run"/core*
  cp -a "$work/tokens.made" "$work/card/tokens"
  case "$reply" in
  normal) rm -f "$work/service/behaviour" ;;
  1MiB) echo "length 1048576" >"$work/service/behaviour" ;;
  esac
  local start status=0 pid waited=0 shot=""
  start="$EPOCHREALTIME"
  (
    ulimit -v $((mb * 1024))
    exec "$build/testing/quilmo-demo-driver" --no-screenshots 1111 2222
  ) >"$work/out" 2>"$work/err" &
  pid=$!
  # A run still going after the wait: the screen shows why (a box waiting for the user, or
  # nothing), then it is ended.
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt $((wait * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    shot="$shots/$reply-$mb.png"
    import -window root -display "$DISPLAY" "$shot" 2>/dev/null || shot="(no screenshot)"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || status=$?
  local seconds ended
  seconds="$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }')"
  if [ "$status" -eq 0 ] && grep -q '^renewal: ' "$work/out"; then
    ended="renewed"
  elif [ -n "$shot" ] && grep -q '^Out of memory$' "$work/err"; then
    ended="out of memory, still running after ${wait} s: $shot"
  elif [ -n "$shot" ]; then
    ended="HANG (still running after ${wait} s): $shot"
  elif grep -q '^Out of memory$' "$work/err"; then
    ended="out of memory"
    grep -q '^window: "Error".*Unexpected system error' "$work/out" && ended="$ended, box"
  elif grep -q '^window: "Dialog"' "$work/out"; then
    ended="server error box: $(sed -n '/^details: /{n;p;q}' "$work/out")"
  elif grep -qE 'failed to start because|could not connect to display|Could not (find|load) the Qt platform' "$work/err"; then
    ended="toolkit fatal"
  elif grep -q 'the main dialog did not open' "$work/err"; then
    ended="start failed: $(grep -v '^quilmo-demo-driver' "$work/err" | head -1)"
  else
    ended="other: $(head -1 "$work/err")"
  fi
  [ "$status" -gt 128 ] && [ -z "$shot" ] && ended="$ended, signal $(kill -l $((status - 128)))"
  local left
  left="$(find "$work/tmp" -maxdepth 1 -name 'TMP*.tmp' | wc -l)"
  [ "$left" -gt 0 ] && ended="$ended, $left credential file(s) LEFT"
  compgen -G "$work/run/core*" >/dev/null && ended="$ended, CORE FILE"
  printf '%-6s %4d MB  exit %3d  %6s s  %s\n' "$reply" "$mb" "$status" "$seconds" "$ended"
  if [ -n "${SWEEP_LOGS:-}" ]; then
    mkdir -p "$SWEEP_LOGS"
    cp "$work/out" "$SWEEP_LOGS/$reply-$mb.out"
    cp "$work/err" "$SWEEP_LOGS/$reply-$mb.err"
  fi
  return 0
}

for reply in normal 1MiB; do
  for mb in $(seq "$first" "$step" "$last"); do
    run_once "$reply" "$mb"
  done
done
