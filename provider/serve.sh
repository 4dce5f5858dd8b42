#!/usr/bin/env bash
# The demo provider: lighttpd on a free 127.0.0.1 port serving "/keopops.htm"
# (the provider's POP directory page) and "/rvkchkmail.cgi" (the mail check).
#
#   serve.sh start <state-dir> [port]   start in the background, print the port
#   serve.sh run   <state-dir> [port]   the same in the foreground (stop with Ctrl-C)
#   serve.sh stop  <state-dir>          stop what "start" started
#
# The state folder holds the generated configuration, the logs, the pid file,
# mailboxes.conf and www/ (keopops.htm and the CGI). A keopops.htm or
# mailboxes.conf already there is kept, so a test can serve a page of its own.
# KEO_BIN_DIR names the folder of the built rvkchkmail.cgi (default: build/bin).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
lighttpd=${LIGHTTPD:-/usr/sbin/lighttpd}

usage() {
  echo "usage: $0 start|run|stop <state-dir> [port]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
cmd=$1
mkdir -p "$2"
state=$(cd "$2" && pwd)
case "$state" in
  *'"'* | *'\'* | *$'\n'*) echo "serve.sh: the state folder's path must not hold a quote, backslash or line end" >&2; exit 2 ;;
esac
pidfile=$state/lighttpd.pid

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

running() {
  [ -f "$pidfile" ] && is_lighttpd "$(cat "$pidfile")"
}

alive() {
  kill -0 "$1" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

# A live lighttpd with that pid (not a stale pid file's recycled number).
is_lighttpd() {
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = lighttpd ] && alive "$1"
}

prepare() {
  local bin=${KEO_BIN_DIR:-$here/../build/bin}
  if [ ! -x "$bin/rvkchkmail.cgi" ]; then
    echo "serve.sh: $bin/rvkchkmail.cgi not found (build the target rvkchkmail.cgi, or set KEO_BIN_DIR)" >&2
    exit 1
  fi
  mkdir -p "$state/www"
  if [ ! -f "$state/www/keopops.htm" ]; then
    cp "$here/keopops.htm" "$state/www/keopops.htm"
    # A fixed date: the page's Last-Modified stays the same from run to run.
    touch -d '2000-03-15 09:30:00 UTC' "$state/www/keopops.htm"
  fi
  [ -f "$state/mailboxes.conf" ] || cp "$here/mailboxes.conf" "$state/mailboxes.conf"
  install -m 0755 "$bin/rvkchkmail.cgi" "$state/www/rvkchkmail.cgi"
}

# Starts lighttpd in the background on $1; true once it accepts connections.
launch() {
  local port=$1
  sed -e "s|@STATE@|$state|g" -e "s|@PORT@|$port|g" "$here/lighttpd.conf.in" >"$state/lighttpd.conf"
  "$lighttpd" -D -f "$state/lighttpd.conf" </dev/null >>"$state/lighttpd.out" 2>&1 &
  local pid=$!
  for _ in $(seq 1 100); do
    if ! alive "$pid"; then
      wait "$pid" 2>/dev/null || true
      return 1
    fi
    if port_in_use "$port"; then
      echo "$pid" >"$pidfile"
      return 0
    fi
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 1
}

start() {
  if running; then
    echo "serve.sh: already running (pid $(cat "$pidfile")) in $state" >&2
    exit 1
  fi
  prepare
  local port
  if [ -n "${1:-}" ]; then
    launch "$1" || { echo "serve.sh: lighttpd did not start on port $1 (see $state/error.log, $state/lighttpd.out)" >&2; exit 1; }
    echo "$1"
    return
  fi
  # lighttpd cannot take port 0: pick free-looking ports until one binds.
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if launch "$port"; then
      echo "$port"
      return
    fi
  done
  echo "serve.sh: no free port found for lighttpd (see $state/lighttpd.out)" >&2
  exit 1
}

stop() {
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  if is_lighttpd "$pid" && kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 200); do
      is_lighttpd "$pid" || break
      sleep 0.05
    done
  fi
  rm -f "$pidfile"
}

case "$cmd" in
  start) start "${3:-}" ;;
  stop) stop ;;
  run)
    start "${3:-}"
    trap 'stop; exit 0' INT TERM
    while running; do sleep 1; done
    ;;
  *) usage ;;
esac
