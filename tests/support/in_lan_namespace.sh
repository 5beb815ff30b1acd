#!/usr/bin/env bash
# Runs a command inside a network namespace of its own, whose only private address is
# 192.168.77.2 on an interface named en0, so the real LAN address choice picks it and no traffic
# leaves the namespace. The namespace, and anything still running in it, is removed afterwards,
# also on failure.
#   in_lan_namespace.sh COMMAND [ARGS...]
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: creating a network namespace needs root"
  exit 77
fi

ns="zorv-e2e-$$-$RANDOM"
cleanup() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$ns"
ip -n "$ns" link add en0 type veth peer name en0peer
ip -n "$ns" addr add 192.168.77.2/24 dev en0
ip -n "$ns" link set en0 up
ip -n "$ns" link set en0peer up
ip -n "$ns" link set lo up
ip netns exec "$ns" "$@"
