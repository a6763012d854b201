#!/usr/bin/env bash
# Runs a command in a private network namespace of its own: only the loopback interface, up,
# with the multicast range routed to it, so nothing the command sends can leave the machine.
#   tests/server/netns.sh COMMAND [ARGS...]
set -euo pipefail
if [[ ${QUARN_NETNS_INSIDE:-} != 1 ]]; then
  flags=-n
  [[ $(id -u) == 0 ]] || flags=-rn
  exec unshare "$flags" env QUARN_NETNS_INSIDE=1 bash "$0" "$@"
fi
ip link set lo up
ip route add 224.0.0.0/4 dev lo src 127.0.0.1
exec "$@"
