#!/usr/bin/env bash
# Builds everything and starts a demonstration:
#   ./run.sh          the dialer with the demo provider (lighttpd on loopback) and
#                     the simulated line; after connecting it hands over to rvkmon
#   ./run.sh modem    the same dial run on a modem: keo-modem-emulator on a
#                     pseudo-terminal stands in for the modem, pppd_standin.sh
#                     for pppd (this machine has neither a modem nor PPP)
#   ./run.sh setup    the setup wizard on the demo CD
# Without a display both run under Xvfb and leave screenshots in out/screenshots/.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs"

mode=${1:-dialer}
case "$mode" in
  dialer | modem | setup) ;;
  *) echo "usage: $0 [dialer|modem|setup]" >&2; exit 2 ;;
esac
shots=$root/out/screenshots
mkdir -p "$shots"

# Re-runs this script's second half under Xvfb when there is no display.
if [ -z "${DISPLAY:-}" ] && [ -z "${KEO_UNDER_XVFB:-}" ]; then
  export KEO_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
headless=${KEO_UNDER_XVFB:-}

shot() {  # shot <name>: the whole screen, when running headless
  [ -n "$headless" ] || return 0
  import -window root "$shots/$1.png" 2>/dev/null || true
}

if [ "$mode" = setup ]; then
  cd_dir=$root/out/demo-cd
  rm -rf "$cd_dir"
  mkdir -p "$cd_dir"
  cp -r demo/cd/. "$cd_dir/"
  [ -d build/demo-cd ] && cp -r build/demo-cd/. "$cd_dir/"
  cd "$cd_dir"
  if [ -n "$headless" ]; then
    "$root/build/bin/kitwiz" &
    pid=$!
    sleep 4
    shot setup-wizard
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "Screenshot: $shots/setup-wizard.png"
  else
    exec "$root/build/bin/kitwiz"
  fi
  exit 0
fi

# --- the dialer -------------------------------------------------------------
demo=$root/out/demo
[ "$mode" = modem ] && demo=$root/out/modem-demo
rm -rf "$demo"
mkdir -p "$demo/kit" "$demo/registry" "$demo/provider"
chmod 700 "$demo/registry"
emulator=

# The program folder: the dialer, the programs it starts, its sounds and the
# demo POP directory (which the run refreshes from the provider).
for f in rvk rvkmon keo-link keo-rasdial keo-dial KEO.wav EMail.wav; do
  [ -e "build/bin/$f" ] && cp "build/bin/$f" "$demo/kit/"
done
cp demo/keopops.ini "$demo/kit/keopops.ini"
if [ "$mode" = modem ]; then
  # The modem answers busy on Sao Paulo's first number and connects on the second.
  mkdir -p "$demo/lock"
  export KEO_LOCK_DIR=$demo/lock
  build/bin/keo-modem-emulator --link "$demo/modem" --busy 30031234 > "$demo/emulator.out" 2>&1 &
  emulator=$!
  for _ in $(seq 50); do [ -e "$demo/modem" ] && break; sleep 0.1; done
  cat > "$demo/phonebook.ini" <<PB
[KEO Discagem]
Device=$demo/modem
PhoneNumber=30035678
Init=ATZ
Init2=AT&F E1 V1
Pppd=$root/platform/ras/pppd_standin.sh
PppdOptions=
PB
else
  cp demo/phonebook.ini "$demo/phonebook.ini"
fi

# Demo settings: user "demo", password "keo2000" stored scrambled with this
# build's key, Sao Paulo, the simulated entry; dial at start when headless.
key=$(sed -n 's/^KEO_SCRAMBLE_KEY:STRING=//p' build/CMakeCache.txt)
senha=$(python3 -c 'import sys
k, p = sys.argv[1], sys.argv[2].encode("cp1252")
print("".join("%02x" % (b ^ ord(k[i % 20])) for i, b in enumerate(p)))' "$key" keo2000)
auto=N
[ -n "$headless" ] && auto=S
cat > "$demo/registry/HKEY_LOCAL_MACHINE.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\software\\KEO\\Discador]
"Usuario"="demo"
"TemSenha"="1"
"Senha"="$senha"
"Provedor"="SAOPAULO"
"LinhaExt"=""
"DiscarAuto"="$auto"
"DDD"="N"
"Operadora"=""
"Tentativas"="3"
"DialUp"="KEO Discagem"
"PulsoTom"="T"
"ConexaoPadrao"="N"
REG
chmod 600 "$demo/registry/HKEY_LOCAL_MACHINE.reg"

export KEO_REGISTRY_DIR=$demo/registry
export KEO_PHONEBOOK=$demo/phonebook.ini
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR:-/nonexistent}" ]; then
  export XDG_RUNTIME_DIR=$demo/runtime
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi

# A connection left over from an earlier demo would refuse the dial.
"$demo/kit/keo-rasdial" hangup --all >/dev/null 2>&1 || true

port=$(KEO_BIN_DIR=$root/build/bin provider/serve.sh start "$demo/provider")
finish() {
  provider/serve.sh stop "$demo/provider" >/dev/null 2>&1 || true
  if [ -n "$emulator" ]; then
    kill "$emulator" 2>/dev/null || true
    wait "$emulator" 2>/dev/null || true
    echo "The modem emulator heard:"
    cat "$demo/emulator.out"
    echo "Dial logs: $XDG_RUNTIME_DIR/keo-ras/*.log"
  fi
}
trap finish EXIT
export KEO_WEB_HOST=127.0.0.1:$port
export KEO_MAIL_HOST=127.0.0.1:$port
echo "Demo provider on 127.0.0.1:$port; user demo, password keo2000."

if [ -z "$headless" ]; then
  "$demo/kit/rvk"
  echo "The dialer has ended. Connections now: (keo-rasdial)"
  "$demo/kit/keo-rasdial" list || true
  exit 0
fi

# Headless: the dialer dials by itself; screenshots follow the run.
"$demo/kit/rvk" &
pid=$!
for i in $(seq -w 1 40); do
  sleep 1
  kill -0 "$pid" 2>/dev/null || break
  shot "$mode-$i"
done
wait "$pid" 2>/dev/null || true
sleep 2
shot "$mode-monitor"
echo "The run, screen by screen: $shots/$mode-*.png, then $shots/$mode-monitor.png"
"$demo/kit/keo-rasdial" list || true
"$demo/kit/keo-rasdial" hangup --all || true
sleep 2
pkill -f "$demo/kit/rvkmon" 2>/dev/null || true
