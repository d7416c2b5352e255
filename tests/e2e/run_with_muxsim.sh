#!/bin/sh
# Starts muxsim on a pseudo-terminal, points COM1 at it (COM2..COM9 at
# nothing), gives the library a fresh store folder and runs the command.
#   run_with_muxsim.sh MUXSIM -- COMMAND [ARGS...]
set -eu
muxsim=$1; shift
[ "$1" = "--" ] && shift
work=$(mktemp -d)
cleanup() { [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT INT TERM
"$muxsim" --link "$work/ttyMUX" \
    --channel 0=icp:6.2,project=PUMP1,value=7,accu=380,volt=330,cycle=800 \
    --channel 3=isp:4.0 --channel 5=icp:5.2,memfail=E >"$work/muxsim.out" &
pid=$!
i=0
while [ ! -e "$work/ttyMUX" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
[ -e "$work/ttyMUX" ] || { echo "muxsim did not start" >&2; exit 1; }
export CHANLINK_COM1="$work/ttyMUX"
for n in 2 3 4 5 6 7 8 9; do export CHANLINK_COM$n="$work/none$n"; done
export XDG_DATA_HOME="$work/data"
export CHANLINK_WORK="$work"
"$@"
