#!/usr/bin/env bash
# The demonstration without hardware: starts the device simulator muxsim on a
# pseudo-terminal, points COM1 at it, runs chanview and stops muxsim when
# chanview ends.
#   scripts/demo.sh BUILD_DIR [chanview arguments...]
#   DEMO_BENCH=errors scripts/demo.sh BUILD_DIR    the bench with the faults
set -euo pipefail

bench=${DEMO_BENCH:-default}
case "$bench" in
    default|errors) ;;
    *) echo "demo: DEMO_BENCH is default or errors, not '$bench'." >&2; exit 2 ;;
esac
build=${1:-build}
[ $# -gt 0 ] && shift
for exe in "$build/sim/muxsim" "$build/frontend/chanview" "$build/tests/fixtures/make_sample_projects"; do
    if [ ! -x "$exe" ]; then
        echo "demo: $exe is missing; build first (bash scripts/setup.sh demo)." >&2
        exit 1
    fi
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "demo: no display (DISPLAY or WAYLAND_DISPLAY); chanview needs a desktop session." >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/chanview-demo.XXXXXX")
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

link=$work/com1
"$build/sim/muxsim" --link "$link" --bench "$bench" >"$work/muxsim.out" &
sim_pid=$!
for _ in $(seq 1 100); do
    [ -L "$link" ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        echo "demo: muxsim did not start." >&2
        exit 1
    fi
    sleep 0.05
done
if [ ! -L "$link" ]; then
    echo "demo: muxsim did not make its port." >&2
    exit 1
fi

# Sample projects to add, kept with the build so that registered paths stay valid.
samples=$(cd "$build" && pwd)/samples
mkdir -p "$samples"
"$build/tests/fixtures/make_sample_projects" "$samples" >/dev/null

export CHANLINK_COM1=$link
echo "muxsim is the multiplexer on COM1 ($link -> $(head -n 1 "$work/muxsim.out")), bench '$bench'."
echo "After Search for Multiplexer, the channel panels show:"
if [ "$bench" = default ]; then
    cat <<'TEXT'
  1, 2, 4, 7, 8  "ICP found", the LEDs blinking in turn, the project the programmer
                 holds (PUMP1, BLINKY, SENSOR, PUMP1, SENSOR) and its charge (7: empty)
  5              "not found": an ISP, which chanview does not serve
  3, 6           "not found": no programmer
Every command works here: Download, Program, Download all and Program all.
The faults an operator meets are on the bench "errors": DEMO_BENCH=errors bash scripts/setup.sh demo
TEXT
else
    cat <<'TEXT'
  1, 4           "ICP found", holding PUMP1 and SENSOR
  2              "ICP found" but it holds no project: Program starts no cycle there, so
                 the channel stays programming under the hourglass, and a Download into
                 it only answers "ICP 2 busy". Only Search for Multiplexer frees it;
                 a Download then gives it a project, and Program runs
  7              "ICP found memory error", both LEDs blinking together: Download only,
                 and Program all stays disabled
  8              "ICP found": its cycles end in "Verify error"
  5              "not found": an ISP, which chanview does not serve
  3, 6           "not found": no programmer
TEXT
fi
echo "Sample projects to add: $samples (BLINKY, PUMP1, SENSOR)."
echo "In chanview: Search for Multiplexer, Add new Project, Download, Program."
# chanview runs as a child that this script waits for, so that a signal to the
# script reaches chanview too (it ends its loop on SIGTERM and SIGINT).
# Started in the samples folder, where the open dialog begins.
chanview=$(cd "$build/frontend" && pwd)/chanview
(cd "$samples" && exec "$chanview" "$@") &
view_pid=$!
trap 'kill -TERM "$view_pid" 2>/dev/null || true' INT TERM
status=0
wait "$view_pid" || status=$?
while kill -0 "$view_pid" 2>/dev/null; do
    status=0
    wait "$view_pid" || status=$?
done
exit "$status"
