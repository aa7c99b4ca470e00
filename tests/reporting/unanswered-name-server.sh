#!/usr/bin/env bash
# A process whose reporting host's name server never answers must not stay
# alive for its reports: it queues two events and ends, and must be gone
# within a few seconds, not after the resolver's minutes.
#
# Runs in a mount namespace of its own, where /etc/resolv.conf names a name
# server on this network's loopback that reads every question and answers
# none. scripts/test runs the tests in a network of their own, so that port
# 53 there is free and nobody else asks it.
#   unanswered-name-server.sh PROGRAM STATE-DIR
# Needs root rights (mount namespace, port 53) and the Wine environment of
# scripts/test. Exit code 77: not possible here (skipped).
set -euo pipefail

program=$1
state=$2
host=report.unanswered.test
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through scripts/test}"

if [ "${ZMBR_UNANSWERED_INSIDE:-}" != 1 ]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "no mount namespace here: skipped" >&2
    exit 77
  fi
  exec unshare --mount --propagation private env ZMBR_UNANSWERED_INSIDE=1 bash "$0" "$@"
fi

rm -rf "$state"
mkdir -p "$state"
# Long time-outs, as a slow resolver has: without its own bound the program
# would wait for them.
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:4\n' >"$state/resolv.conf"
mount --bind "$state/resolv.conf" /etc/resolv.conf

python3 - "$state/ready" <<'PY' &
import socket, sys
sockets = []
for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 53))
    if kind == socket.SOCK_STREAM:
        s.listen(16)
    sockets.append(s)
open(sys.argv[1], "w").close()
import select
while True:  # read every question, answer none
    for s in select.select(sockets, [], [])[0]:
        if s.type == socket.SOCK_DGRAM:
            s.recvfrom(4096)
        else:
            s.accept()  # and keep the connection open without a word
PY
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -f "$state/ready" ] && break
  kill -0 $server 2>/dev/null || { echo "cannot listen on port 53: skipped" >&2; exit 77; }
  sleep 0.1
done

# The name server really does not answer.
if timeout 3 getent hosts "$host" >/dev/null; then
  echo "FAIL: $host resolved" >&2
  exit 1
fi

start=$(date +%s%N)
/usr/lib/wine/wine64 "$program" "$host"
end=$(date +%s%N)
elapsed_ms=$(((end - start) / 1000000))
echo "the process ended after $elapsed_ms ms"
# Starting a Wine process takes about a second; the sender waits 3 s at most.
if [ "$elapsed_ms" -gt 8000 ]; then
  echo "FAIL: reporting kept the process alive" >&2
  exit 1
fi
