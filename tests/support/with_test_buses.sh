#!/usr/bin/env bash
# Runs a command with a session bus and a system bus of its own (two bus daemons from
# test_bus.conf, on which nothing starts on demand), so tests of the desktop services never
# reach this machine's real buses. ZORV_TEST_BUSES=1 tells the test it is inside.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: with_test_buses.sh COMMAND [ARGS...]" >&2; exit 2; }
config="$(cd "$(dirname "$0")" && pwd)/test_bus.conf"

if [[ ${ZORV_SESSION_BUS_READY:-} != 1 ]]; then
  # dbus-run-session ends the session bus with the command.
  exec env ZORV_SESSION_BUS_READY=1 dbus-run-session --config-file="$config" -- "$0" "$@"
fi
unset ZORV_SESSION_BUS_READY

# The stand-in system bus: the daemon forks once it listens, after printing its address and pid.
{ read -r address; read -r pid; } < <(dbus-daemon --config-file="$config" --fork \
                                        --print-address=1 --print-pid=1)
trap 'kill "$pid" 2>/dev/null || true' EXIT
export DBUS_SYSTEM_BUS_ADDRESS=$address ZORV_TEST_BUSES=1
status=0
"$@" || status=$?
exit $status
