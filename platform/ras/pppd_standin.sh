#!/bin/sh
# Stands in for pppd where there is none, or no kernel PPP: takes pppd's
# arguments, prints the lines pppd prints while it brings a dial-up link up
# and down, and ends with the status pppd would. Name it in a phonebook entry
# (Pppd=/path/to/pppd_standin.sh); add these to PppdOptions to pick a story:
#   standin-auth=fail     the peer refuses the login ("PAP authentication failed", status 19)
#   standin-auth=none     the peer asks for no login
#   standin-early=N       end with status N before the login (e.g. 10, 4)
#   standin-stall=SECONDS wait that long before the login
#   standin-up=SECONDS    the line drops after that long ("Modem hangup", status 16)
#   standin-exit=N        the status of that drop instead of 16
#   standin-iface=NAME    the interface it says it uses (ppp0)
# Otherwise the link stays up until SIGTERM (status 5, as pppd).
# With $PPPD_STANDIN_REPORT set, it appends to that file what it was given:
# its arguments, the options file's mode and contents, and whether that file
# was gone once the login had succeeded.

report=${PPPD_STANDIN_REPORT:-}
say() { [ -n "$report" ] && printf '%s\n' "$*" >> "$report"; }

device=$1
user=
secret=
auth=ok
early=
stall=
up=
status=
iface=ppp0
for arg in "$@"; do say "arg: $arg"; done
while [ $# -gt 0 ]; do
    case $1 in
        user) user=$2; shift ;;
        file) secret=$2; shift ;;
        standin-auth=*) auth=${1#*=} ;;
        standin-early=*) early=${1#*=} ;;
        standin-stall=*) stall=${1#*=} ;;
        standin-up=*) up=${1#*=} ;;
        standin-exit=*) status=${1#*=} ;;
        standin-iface=*) iface=${1#*=} ;;
    esac
    shift
done

if [ -n "$secret" ]; then
    say "secret-mode: $(stat -c %a "$secret" 2>/dev/null || echo unreadable)"
    say "secret: $(cat "$secret" 2>/dev/null || echo unreadable)"
fi

totals() {
    echo "Connect time 0.1 minutes."
    echo "Sent 1234 bytes, received 5678 bytes."
}
trap 'say "signal: TERM"; echo "Terminating on signal 15"; totals; echo "Connection terminated."; exit 5' TERM

echo "Serial connection established."
echo "Using interface $iface"
echo "Connect: $iface <--> $device"
if [ -n "$early" ]; then
    echo "LCP: timeout sending Config-Requests"
    echo "Connection terminated."
    exit "$early"
fi
if [ -n "$stall" ]; then
    say "stalling: $$"
    sleep "$stall" > /dev/null 2>&1 &
    wait $!
fi
case $auth in
    fail)
        echo "PAP authentication failed"
        echo "Connection terminated."
        exit "${status:-19}"
        ;;
    ok)
        echo "PAP authentication succeeded"
        # The password file is to be gone once the login is done.
        if [ -n "$secret" ]; then
            n=0
            while [ -e "$secret" ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done
            if [ -e "$secret" ]; then say "secret-removed: no"; else say "secret-removed: yes"; fi
        fi
        ;;
esac
echo "local  IP address 10.0.0.2"
echo "remote IP address 10.0.0.1"
echo "primary   DNS address 10.0.0.53"

if [ -n "$up" ]; then
    sleep "$up" > /dev/null 2>&1 &
    wait $!
    echo "Modem hangup"
    totals
    echo "Connection terminated."
    exit "${status:-16}"
fi
while :; do
    sleep 1 > /dev/null 2>&1 &
    wait $!
done
