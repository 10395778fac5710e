# Sourced by scripts/demo, testing/bench/renewal.sh and testing/bench/memory-sweep.sh: makes in
# $work a SoftHSM2 card, starts the loopback certificate service and the card middleware's
# stand-in "Personal", and writes the private registry files (provider, middleware, the
# program's TLS credentials, HTTPSServer); demo_teardown ends and removes them.
# Needs $work and $build; sets $standin, $url, $service_pid, $personal_pid and exports the
# variables the program reads.
demo_setup() {
standin="$build/testing/libquilmo-card-standin.so"
echo "== making the card (two tokens, digital-signature and non-repudiation certificates)"
"$build/testing/quilmo-make-card" "$work/card"
export SOFTHSM2_CONF="$work/card/softhsm2.conf"
# The driver runs from testing/; the program's PKCS#11 module is beside the program.
export QUILMO_LIBRARY_DIR="$build/app"

echo "== starting the loopback certificate service"
mkdir -p "$work/service"
"$build/testing/loopback/quilmo-loopback-service" --dir "$work/service" >"$work/service.out" 2>&1 &
service_pid=$!
url=""
# The background shell may not have made service.out yet.
for _ in $(seq 100); do
  if [ -f "$work/service.out" ]; then
    url="$(sed -n 's/^quilmo-loopback-service: \(https:[^ ]*\)$/\1/p' "$work/service.out")"
    [ -n "$url" ] && break
  fi
  sleep 0.1
done
[ -n "$url" ] || { echo "demo: the loopback service did not start" >&2; cat "$work/service.out" >&2 || true; exit 1; }
echo "   $url"

echo "== the card middleware stand-in \"Personal\""
mkdir -p "$work/personal"
cat >"$work/personal/Personal" <<EOF
#!/bin/sh
echo "started \$\$" >>'$work/personal/starts'
while :; do sleep 1; done
EOF
chmod 700 "$work/personal/Personal"
"$work/personal/Personal" &
personal_pid=$!
# Ended by the renewal's restart, not by us: no job notice for it.
disown "$personal_pid" 2>/dev/null || true

# Registry text for a .reg file: backslashes and quotes escaped.
reg_text() { printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"; }

echo "== machine settings: the provider, the middleware, the program's TLS credentials"
# The pass phrase's stored form, as an installation provisions it.
password_text="$(tr -d '\r\n' <"$work/service/client.pass" | "$build/tools/quilmo-scramble")"
export QUILMO_HKLM_FILE="$work/hklm.reg"
{
  printf 'Windows Registry Editor Version 5.00\n\n'
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Personal CSP]\n'
  printf '"Image Path"=%s\n"Type"=dword:00000001\n\n' "$(reg_text "$standin")"
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal]\n"CurrentVersion"="4.10.2"\n\n'
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10.2]\n"PersonalInstall"=%s\n\n' "$(reg_text "$work/personal")"
  printf '[HKEY_LOCAL_MACHINE\\Software\\Tarvel\\Quilmo]\n'
  printf '"CaText"="%s"\n' "$(base64 -w0 "$work/service/ca.pem")"
  printf '"ClientKeyText"="%s"\n' "$(base64 -w0 "$work/service/client.pem")"
  printf '"PasswordText"="%s"\n\n' "$(printf '%s' "$password_text" | base64 -w0)"
} >"$QUILMO_HKLM_FILE"
chmod 600 "$QUILMO_HKLM_FILE"

echo "== user settings: HTTPSServer"
export QUILMO_HKCU_FILE="$work/hkcu.reg"
export XDG_CONFIG_HOME="$work/config"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tarvel\\Quilmo]\n"HTTPSServer"=%s\n\n' \
  "$(reg_text "$url")" >"$QUILMO_HKCU_FILE"

}

# Ends what demo_setup started (the service, the stand-in, and a stand-in that the renewal's
# restart started, which is not our child: ended by its number) and removes $work.
demo_teardown() {
  [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "${personal_pid:-}" ] && kill "$personal_pid" 2>/dev/null || true
  if [ -f "$work/personal/starts" ]; then
    while read -r _ pid; do kill "$pid" 2>/dev/null || true; done <"$work/personal/starts"
  fi
  rm -rf "$work"
}
