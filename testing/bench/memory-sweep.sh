#!/usr/bin/env bash
# Runs whole renewals of the program users run (app/quilmo) on a private Xvfb, driven with real
# key events (xdotool): Return on Start, on the notice and on each box; each PIN typed, then
# Return; Return on the success dialog, then Escape on the main dialog. The card is restored as
# made before every run. Prints one line a run, then one table row per outcome class with its
# runs and limits. A by-hand tool, not part of the tests.
#
#   testing/bench/memory-sweep.sh [build/release] [first MB] [last MB] [step MB] [quiet s] [replies]
#   testing/bench/memory-sweep.sh --stalls [build/release] [stall s] [replies] [rounds]
#
# The first form runs under address-space limits (`ulimit -v`), by default from 90 to 400 MB in
# steps of 2 MB, with the loopback service's normal reply and with a reply of 1 MiB ("normal
# 1MiB"). The second (the stall pass) runs without a limit and stops the X server (SIGSTOP) for
# the stall (15 s) once the trace reaches a moment: at start-up ("Application entry"), at the
# request ("Calling certificate renewal service"), at the first card write ("Writing digital
# signature certificate to smart card") and at the success dialog (the middleware restart just
# before it, "Current Nexus Personal version"), then lets it go on (SIGCONT); and once without
# a stall; never while the sweep's keys are going out. Every stall run must end as the run
# without one: the success dialog shown and answered, exit code 0.
#
# A run is judged by progress, not by pixels: the trace, standard error and the windows on screen
# (mapped, `xdotool search --onlyvisible`). A window waits for the user while it is on screen,
# save the main dialog while a renewal runs. A window still there after its answer is answered
# again every 3 s, three times at most. When nothing has moved for the quiet time (40 s, longer
# than the program's own network wait) the run is ended with SIGTERM, which the program handles
# (its credential files go), and is classed:
#   waiting            a window waiting for the user took none of the keys: "<caption>" named
#   HANG               no window waiting for the user; the trace's last step named
# Runs that end themselves:
#   renewed            the success dialog shown and answered, exit code 0
#   window watch       "Window not on screen ..." on standard error, with the "Renewal:" line
#   success dialog, then ...   the success dialog came, and the program did not end with 0
#   out of memory      "Out of memory" on standard error (", box" when its box "Error" was on
#                      screen and answered)
#   server error box   the renewal's error box ("Dialog"), answered, with the fault in the trace
#   error box          a "Greška" box after the reply, answered, with the reply's status
#   toolkit fatal      Qt's fatal message on standard error, exit code 1
#   card error         the card's module failed at the start ("initCryptoki: ..."), ", box"
#                      when its box was answered
#   start failed       the main dialog never came, with the first line of standard error
#   other              anything else; the first line of standard error follows
# Qt's "failed to compile a keymap" on standard error adds ", keymap failed". The sweep ends
# with exit code 1 when a run was a HANG, died by a signal other than the sweep's SIGTERM, did
# not end on SIGTERM, left a core file or a credential file ("TMP*.tmp" anywhere under its
# TMPDIR), or wrote to the card with neither the success dialog nor a "Renewal:" line saying
# so; in the stall pass also when a run did not renew. With SWEEP_LOGS set to a folder, each
# run's standard output and error, trace, the sweep's record of its windows and, for a run the
# sweep ended, its screen as a PNG are kept there.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
# The renewal's restart ends every "Personal" process it can see: alone in a PID namespace.
if [ -z "${QUILMO_BENCH_ALONE:-}" ]; then
  export QUILMO_BENCH_ALONE=1
  exec "$root/scripts/pid-namespace" "$root/testing/bench/memory-sweep.sh" "$@"
fi
stalls=""
if [ "${1:-}" = --stalls ]; then
  stalls=1
  shift
fi
build="$(cd "${1:-build/release}" && pwd)"
if [ -n "$stalls" ]; then
  stall="${2:-15}"
  replies="${3:-normal 1MiB}"
  rounds="${4:-1}"
  quiet=40
else
  first="${2:-90}"
  last="${3:-400}"
  step="${4:-2}"
  quiet="${5:-40}"
  replies="${6:-normal 1MiB}"
fi
for tool in xdotool Xvfb; do
  command -v "$tool" >/dev/null || { echo "sweep: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quilmo-sweep-XXXXXX")"
xvfb_pid=""
. "$root/testing/demo/setup.sh"
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill -CONT "$xvfb_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
  fi
  demo_teardown
}
trap cleanup EXIT
demo_setup >/dev/null
mkdir -p "$work/runtime" "$work/tmp" "$work/run/log" "$work/screen"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
cp "$work/card/libp11.ini" "$work/run/"
cp -a "$work/card/tokens" "$work/tokens.made"

# A private X server, which the stall pass may stop; it writes its display number once it is
# ready, and keeps its screen in a file (XWD) for the pictures of runs the sweep ends.
Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$work/screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.out" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  display="$(cat "$work/display")"
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "sweep: Xvfb did not start" >&2; cat "$work/xvfb.out" >&2; exit 1; }
export DISPLAY=":$display"
root_window="$(printf '%d' "$(xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')")"
cd "$work/run"

readonly main_caption="TARVEL BG CA - quilmo sertifikata"
readonly success_caption="Uspešno ste obnovili sertifikat"
trace="$work/run/log/trace.log"
# From here a failed look-up is an answer, not an error.
set +e

now_ms() { local us="${EPOCHREALTIME/./}"; echo $((us / 1000)); }

# The windows on screen (mapped and viewable), one "id<TAB>caption" a line. An X call that does
# not come back (a server stopped by someone else) counts as no window.
windows_on_screen() {
  local id
  for id in $(timeout 5 xdotool search --onlyvisible --name '' 2>/dev/null); do
    [ "$id" = "$root_window" ] && continue
    printf '%s\t%s\n' "$id" "$(timeout 5 xdotool getwindowname "$id" 2>/dev/null)"
  done
}

# The stall: once the trace holds the moment's line, the X server stops for $stall seconds.
# $work/stalled exists from then until it goes on, $work/stall-done after. Not while the
# sweep's keys are going out ($work/keys): a key held down over the stall would repeat when the
# server goes on (its autorepeat) and answer windows by itself.
stall_at() {
  local line="$1" program="$2" start="$3"
  while ! grep -qF -- "$line" "$trace" 2>/dev/null; do
    kill -0 "$program" 2>/dev/null || return 0
    sleep 0.02
  done
  : >"$work/stalled"
  while [ -e "$work/keys" ]; do sleep 0.01; done
  kill -STOP "$xvfb_pid"
  printf '%s ms\tX server stopped\n' "$(($(now_ms) - start))" >>"$work/windows"
  sleep "$stall"
  kill -CONT "$xvfb_pid"
  printf '%s ms\tX server going on\n' "$(($(now_ms) - start))" >>"$work/windows"
  rm -f "$work/stalled"
  : >"$work/stall-done"
}

# The trace's last step, for a run that stopped moving.
last_step() {
  [ -f "$trace" ] || { echo "no trace"; return; }
  grep -v '^[A-Za-z0-9+/=]*$' "$trace" | tail -1 | cut -c21- | cut -c1-80
}

# The first line of the run's standard error.
first_error() {
  if [ -s "$work/err" ]; then head -1 "$work/err"; else echo "nothing on standard error"; fi
}

run_once() {
  local reply="$1" mb="$2" moment="${3:-}"
  rm -rf "$work/card/tokens" "$work/run/log"/* "$work/run"/core* "$work/stalled" "$work/stall-done" "$work/keys"
  find "$work/tmp" -mindepth 1 -delete
  cp -a "$work/tokens.made" "$work/card/tokens"
  case "$reply" in
  normal) rm -f "$work/service/behaviour" ;;
  1MiB) echo "length 1048576" >"$work/service/behaviour" ;;
  esac
  : >"$work/windows"
  local start pid status=0
  start="$(now_ms)"
  (
    [ "$mb" = - ] || ulimit -v $((mb * 1024))
    # A core, should one be made before the program turns them off, lands in the run's folder.
    ulimit -c unlimited 2>/dev/null || true
    exec "$build/app/quilmo"
  ) >"$work/out" 2>"$work/err" &
  pid=$!
  local staller=""
  case "$moment" in
  start-up) stall_at "---------- Application entry ---------" "$pid" "$start" & staller=$! ;;
  request) stall_at "Calling certificate renewal service at" "$pid" "$start" & staller=$! ;;
  first\ write) stall_at "Writing digital signature certificate to smart card..." "$pid" "$start" & staller=$! ;;
  success\ dialog) stall_at "Current Nexus Personal version" "$pid" "$start" & staller=$! ;;
  esac

  # The driver: answers the newest window waiting for the user, and watches for progress.
  local -A tries=() tried_at=() seen_at=() pin_of=()
  local pins=(1111 2222) next_pin=0 started="" succeeded=""
  local last_move seen="" now list id caption target target_caption ended_by="" term_at="" killed=""
  local waiting_names name="$reply-$mb"
  [ -n "$moment" ] && name="$reply-${moment// /-}"
  last_move="$(now_ms)"
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    now="$(now_ms)"
    if [ -n "$term_at" ]; then
      if [ $((now - term_at)) -ge 10000 ]; then
        kill -KILL "$pid" 2>/dev/null || true
        killed=1
      fi
      continue
    fi
    # The X server stopped on purpose: no X call, and no clock for the quiet time.
    if [ -e "$work/stalled" ]; then
      last_move="$now"
      continue
    fi
    list="$(windows_on_screen)"
    local state
    state="$(stat -c %s "$trace" "$work/err" 2>/dev/null | tr '\n' ' ')|$list"
    [ -n "${SWEEP_DEBUG:-}" ] && printf '%s ms\tdebug %s\n' "$((now - start))" "$(printf '%s' "$list" | paste -sd '|')" >>"$work/windows"
    if [ "$state" != "$seen" ]; then
      seen="$state"
      last_move="$now"
      printf '%s ms\t%s\n' "$((now - start))" "$(printf '%s' "$list" | cut -f2 | paste -sd '|')" >>"$work/windows"
    fi
    [ -z "$started" ] && grep -qF "Let's do some renewal business..." "$trace" 2>/dev/null && started=1
    # The windows waiting for the user; the newest (highest id) gets the keys.
    target=""
    target_caption=""
    waiting_names=""
    while IFS=$'\t' read -r id caption; do
      [ -n "$id" ] || continue
      [ -n "${seen_at[$id]:-}" ] || seen_at[$id]="$now"
      if [ "$caption" = "$main_caption" ]; then
        # The main dialog waits before Start and after the success dialog; in between the
        # renewal works behind it.
        if [ -n "$started" ] && [ -z "$succeeded" ]; then continue; fi
        [ -n "$target" ] && continue
      fi
      waiting_names="$waiting_names${waiting_names:+, }\"${caption:-(no caption)}\""
      if [ -z "$target" ] || [ "$target_caption" = "$main_caption" ] || [ "$id" -gt "$target" ]; then
        target="$id"
        target_caption="$caption"
      fi
    done <<<"$list"
    if [ -n "$target" ] && [ $((now - ${seen_at[$target]})) -ge 300 ] && [ "${tries[$target]:-0}" -lt 4 ] &&
      { [ "${tries[$target]:-0}" -eq 0 ] || [ $((now - ${tried_at[$target]})) -ge 3000 ]; } &&
      : >"$work/keys" && [ ! -e "$work/stalled" ]; then
      tries[$target]=$((${tries[$target]:-0} + 1))
      tried_at[$target]="$now"
      case "$target_caption" in
      "PIN - "*)
        [ -n "${pin_of[$target]:-}" ] || { pin_of[$target]="${pins[$next_pin]:-0000}"; next_pin=$((next_pin + 1)); }
        timeout 10 xdotool windowfocus --sync "$target" key ctrl+a type --delay 20 "${pin_of[$target]}" 2>/dev/null || true
        timeout 10 xdotool key Return 2>/dev/null || true
        ;;
      "$main_caption")
        if [ -n "$succeeded" ]; then
          timeout 10 xdotool windowfocus --sync "$target" key Escape 2>/dev/null || true
        else
          timeout 10 xdotool windowfocus --sync "$target" key Return 2>/dev/null || true
        fi
        ;;
      "$success_caption")
        succeeded=1
        timeout 10 xdotool windowfocus --sync "$target" key Return 2>/dev/null || true
        ;;
      *) timeout 10 xdotool windowfocus --sync "$target" key Return 2>/dev/null || true ;;
      esac
      rm -f "$work/keys"
      printf '%s ms\tkeys to "%s" (%d)\n' "$((now - start))" "$target_caption" "${tries[$target]}" >>"$work/windows"
    fi
    rm -f "$work/keys"
    # Nothing moved for the quiet time (or the run has gone on for ten of them): ended.
    if [ $((now - last_move)) -ge $((quiet * 1000)) ] || [ $((now - start)) -ge $((quiet * 10000)) ]; then
      if [ -n "$waiting_names" ]; then
        ended_by="waiting: $waiting_names took no key"
      else
        ended_by="HANG (no window waiting for the user, trace at \"$(last_step)\")"
      fi
      if [ -f "$work/screen/Xvfb_screen0" ] && [ -n "${SWEEP_LOGS:-}" ]; then
        mkdir -p "$SWEEP_LOGS"
        python3 "$root/testing/bench/screen-png.py" "$work/screen/Xvfb_screen0" "$SWEEP_LOGS/$name.png" || true
      fi
      kill -TERM "$pid" 2>/dev/null || true
      term_at="$now"
    fi
  done
  wait "$pid" 2>/dev/null || status=$?
  [ -n "$staller" ] && { wait "$staller" 2>/dev/null || true; }
  local seconds ended class fail=""
  seconds="$(awk -v s="$start" -v e="$(now_ms)" 'BEGIN { printf "%.1f", (e - s) / 1000 }')"
  local shown
  shown="$(cut -f2 "$work/windows")"
  if [ -n "$succeeded" ] && [ "$status" -eq 0 ]; then
    ended="renewed"
  elif [ -n "$ended_by" ]; then
    ended="$ended_by"
    grep -q '^Out of memory$' "$work/err" && ended="out of memory, $ended"
  elif grep -q '^Window not on screen' "$work/err"; then
    ended="window watch: $(grep -m1 '^Window not on screen' "$work/err" | sed 's/^Window not on screen[^:]*: //'), $(grep -m1 '^Renewal: ' "$work/err" | sed 's/ in .*/ in <folder>./')"
  elif [ -n "$succeeded" ]; then
    ended="success dialog, then exit $status: $(first_error)"
  elif grep -q '^Out of memory$' "$work/err"; then
    ended="out of memory"
    grep -q 'keys to "Error"' "$work/windows" && ended="$ended, box"
  elif grep -q 'keys to "Dialog"' "$work/windows"; then
    ended="server error box: $(sed -n '/^.\{20\}Received SOAP fault: /{s///;N;s/\n/ /p};s/^.\{20\}Certificate renewal status: /status /p' "$trace" | head -1)"
  elif grep -qE 'failed to start because|could not connect to display|Could not (find|load) the Qt platform' "$work/err"; then
    ended="toolkit fatal"
  elif grep -q '^initCryptoki: ' "$work/err"; then
    ended="card error: $(grep -m1 '^initCryptoki: ' "$work/err")"
    grep -qE 'keys to "(Error|Greška)"' "$work/windows" && ended="$ended, box"
  elif grep -q 'keys to "Greška"' "$work/windows"; then
    ended="error box: $(sed -n 's/^.\{20\}Certificate renewal status: /status /p' "$trace" | head -1)"
  elif ! grep -qF "$main_caption" <<<"$shown"; then
    ended="start failed: $(first_error)"
  else
    ended="other: $(first_error)"
  fi
  grep -q 'failed to compile a keymap' "$work/err" && ended="$ended, keymap failed"
  class="$ended"
  case "$ended" in HANG*)
    class=HANG
    fail=1
    ;;
  esac
  if [ -n "$killed" ]; then
    ended="$ended, DID NOT END ON SIGTERM"
    class="$class, DID NOT END ON SIGTERM"
    fail=1
  elif [ "$status" -gt 128 ] && { [ -z "$ended_by" ] || [ "$status" -ne $((128 + 15)) ]; }; then
    ended="$ended, SIGNAL $(kill -l $((status - 128)))"
    class="$class, SIGNAL $(kill -l $((status - 128)))"
    fail=1
  fi
  # The card written: more objects than it was made with. Told by the success dialog or by a
  # "Renewal:" line that says what the card holds.
  local objects made
  objects="$(find "$work/card/tokens" -name '*.object' | wc -l)"
  made="$(find "$work/tokens.made" -name '*.object' | wc -l)"
  if [ "$objects" -gt "$made" ] && [ -z "$succeeded" ] &&
    ! grep '^Renewal: ' "$work/err" | grep -v 'nothing written to the card' | grep -qE '(to|on) the card'; then
    ended="$ended, WRITTEN TO THE CARD, NOT TOLD"
    class="$class, WRITTEN TO THE CARD, NOT TOLD"
    fail=1
  fi
  local left
  left="$(find "$work/tmp" -name 'TMP*.tmp' | wc -l)"
  if [ "$left" -gt 0 ]; then
    ended="$ended, $left CREDENTIAL FILE(S) LEFT"
    class="$class, CREDENTIAL FILE LEFT"
    fail=1
  fi
  if compgen -G "$work/run/core*" >/dev/null; then
    ended="$ended, CORE FILE"
    class="$class, CORE FILE"
    fail=1
  fi
  if [ -n "$moment" ]; then
    [ -e "$work/stall-done" ] || [ "$moment" = none ] || ended="$ended (the trace never reached the moment)"
    [ "$class" = renewed ] || fail=1
    printf '%-6s %-14s exit %3d  %6s s  %s\n' "$reply" "$moment" "$status" "$seconds" "$ended"
    printf '%s\t%s\t%s\n' "$class" "$reply" "$moment" >>"$work/classes"
  else
    printf '%-6s %4d MB  exit %3d  %6s s  %s\n' "$reply" "$mb" "$status" "$seconds" "$ended"
    printf '%s\t%s\t%d\n' "$class" "$reply" "$mb" >>"$work/classes"
  fi
  [ -n "$fail" ] && failed=1
  if [ -n "${SWEEP_LOGS:-}" ]; then
    mkdir -p "$SWEEP_LOGS"
    cp "$work/out" "$SWEEP_LOGS/$name.out"
    cp "$work/err" "$SWEEP_LOGS/$name.err"
    cp "$work/windows" "$SWEEP_LOGS/$name.windows"
    [ -f "$trace" ] && cp "$trace" "$SWEEP_LOGS/$name.trace"
  fi
  return 0
}

failed=0
: >"$work/classes"
if [ -n "$stalls" ]; then
  for _ in $(seq "$rounds"); do
    for reply in $replies; do
      for moment in none start-up request "first write" "success dialog"; do
        run_once "$reply" - "$moment"
      done
    done
  done
  echo
  printf '| stall of %s s at | runs | outcome |\n|---|---|---|\n' "$stall"
  awk -F'\t' '{ key = $3 " (" $2 ")"; if (!((key, $1) in n)) order[++count] = key SUBSEP $1; n[key, $1]++ }
    END { for (i = 1; i <= count; i++) { split(order[i], part, SUBSEP); printf "| %s | %d | %s |\n", part[1], n[order[i]], part[2] } }' "$work/classes"
  exit "$failed"
fi

for reply in $replies; do
  for mb in $(seq "$first" "$step" "$last"); do
    run_once "$reply" "$mb"
  done
done

# One row per outcome class: its runs and, per reply, its limits as ranges of steps.
echo
printf '| outcome | runs | limits (MB) |\n|---|---|---|\n'
sort -t"$(printf '\t')" -k1,1 -k2,2 -k3,3n "$work/classes" | awk -F'\t' -v step="$step" '
  { if (!($1 in runs)) order[++n] = $1; runs[$1]++
    r = $1 SUBSEP $2
    if (!(r in text)) { replies[$1] = replies[$1] " " $2; text[r] = $3; last[r] = $3; from[r] = $3 }
    else if ($3 == last[r] + step) last[r] = $3
    else { text[r] = text[r] (last[r] > from[r] ? "-" last[r] : "") ", " $3; from[r] = $3; last[r] = $3 } }
  END { for (i = 1; i <= n; i++) { key = order[i]; split(substr(replies[key], 2), list, " "); out = ""
          for (j = 1; j in list; j++) { r = key SUBSEP list[j]
            out = out (j > 1 ? "; " : "") list[j] " " text[r] (last[r] > from[r] ? "-" last[r] : "") }
          printf "| %s | %d | %s |\n", key, runs[key], out } }'
exit "$failed"
