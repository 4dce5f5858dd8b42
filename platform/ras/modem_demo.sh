#!/usr/bin/env bash
# The dialer on a modem: keo-modem-emulator on a pseudo-terminal stands in for
# the modem and pppd_standin.sh for pppd. The demo user dials Sao Paulo; its
# first number (...30031234) is busy, the second answers.
#   platform/ras/modem_demo.sh [BUILD_DIR]     (default: build)
# Needs rvk, rvkmon, keo-link, keo-rasdial and keo-modem-emulator built there
# (and rvkchkmail.cgi for the demo provider). Without a display it runs under
# Xvfb, dials by itself and leaves screenshots in out/modem-demo/shots/.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$root/${1:-build}" && pwd)
bin=$build/bin
demo=$root/out/modem-demo

if [ -z "${DISPLAY:-}" ] && [ -z "${KEO_UNDER_XVFB:-}" ]; then
  export KEO_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
headless=${KEO_UNDER_XVFB:-}

rm -rf "$demo"
mkdir -p "$demo/kit" "$demo/registry" "$demo/provider" "$demo/lock" "$demo/shots" "$demo/runtime"
chmod 700 "$demo/registry" "$demo/runtime"
for f in rvk rvkmon keo-link keo-rasdial keo-dial KEO.wav EMail.wav; do
  [ -e "$bin/$f" ] && cp "$bin/$f" "$demo/kit/"
done
cp "$root/demo/keopops.ini" "$demo/kit/keopops.ini"

"$bin/keo-modem-emulator" --link "$demo/modem" --busy 30031234 > "$demo/emulator.out" 2>&1 &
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

# The demo settings of run.sh: user demo, password keo2000 scrambled with this
# build's key, Sao Paulo, the modem entry.
key=$(sed -n 's/^KEO_SCRAMBLE_KEY:STRING=//p' "$build/CMakeCache.txt")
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
export KEO_REGISTRY_DIR=$demo/registry KEO_PHONEBOOK=$demo/phonebook.ini
export XDG_RUNTIME_DIR=$demo/runtime KEO_LOCK_DIR=$demo/lock

cd "$root"
if port=$(KEO_BIN_DIR=$bin provider/serve.sh start "$demo/provider"); then
  export KEO_WEB_HOST=127.0.0.1:$port KEO_MAIL_HOST=127.0.0.1:$port
fi
finish() {
  "$demo/kit/keo-rasdial" hangup --all > /dev/null 2>&1
  provider/serve.sh stop "$demo/provider" > /dev/null 2>&1
  kill "$emulator" 2> /dev/null
  wait "$emulator" 2> /dev/null
  echo "Modem emulator heard:"; cat "$demo/emulator.out"
  echo "Dial logs: $demo/runtime/keo-ras/*.log"
}
trap finish EXIT

if [ -z "$headless" ]; then
  "$demo/kit/rvk"
  "$demo/kit/keo-rasdial" list
  exit 0
fi
"$demo/kit/rvk" &
pid=$!
for i in $(seq -w 1 40); do
  sleep 1
  kill -0 "$pid" 2> /dev/null || break
  import -window root "$demo/shots/dialer-$i.png" 2> /dev/null
done
wait "$pid" 2> /dev/null
sleep 2
import -window root "$demo/shots/monitor.png" 2> /dev/null
"$demo/kit/keo-rasdial" list
rvkmon_pid=$(pgrep -f "$demo/kit/rvkmon")
"$demo/kit/keo-rasdial" hangup --all
sleep 1
[ -n "$rvkmon_pid" ] && kill $rvkmon_pid 2> /dev/null
echo "Screenshots: $demo/shots/"
