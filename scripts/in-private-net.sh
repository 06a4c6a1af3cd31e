#!/usr/bin/env bash
# Runs a command in private network, mount and host-name namespaces: only a
# loopback device, a resolv.conf of its own pointing at that loopback, and the
# host name twclient.tarnwick, so that the machine looks like a member of the
# test domain. The directory server and DNS server of the tests then listen
# on a 127.0.0.1 of their own: no traffic leaves the machine, and runs in
# parallel do not meet.
set -euo pipefail
if [ "${QUILLORY_IN_PRIVATE_NET:-}" = 1 ]; then
  exec "$@"
fi
exec unshare --net --mount --uts --propagation private bash -c '
  set -e
  ip link set lo up
  hostname twclient.tarnwick
  resolv=$(mktemp)
  printf "nameserver 127.0.0.1\nsearch tarnwick\noptions timeout:1 attempts:2\n" > "$resolv"
  mount --bind "$resolv" /etc/resolv.conf
  export QUILLORY_IN_PRIVATE_NET=1
  exec "$@"' bash "$@"
