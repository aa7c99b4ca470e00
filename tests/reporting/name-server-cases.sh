#!/usr/bin/env bash
# Reporting against name servers of the test's own: the process under test
# resolves its reporting host through a name server on this network's
# loopback (tests/reporting/name-server.py), in a mount namespace of its own
# where /etc/resolv.conf names it. scripts/test runs the tests in a network of
# their own, so port 53 there is free and nobody else asks it.
#   unanswered  the name server never answers: the process that queued two
#               events must end within a few seconds, not after the
#               resolver's minutes
#   remembered  the host resolves to the listener once and elsewhere after:
#               every event reaches the listener, so the sender used the
#               address it remembered instead of asking again
#   name-server-cases.sh CASE WINE-LOADER PROGRAM STATE-DIR
# Needs root rights (mount namespace, port 53) and the Wine environment of
# scripts/test. Exit code 77: not possible here (skipped).
set -euo pipefail

# The script runs once more in its own mount namespace, told so by a first
# argument of its own.
if [ "${1:-}" != --in-own-mounts ]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "no mount namespace here: skipped" >&2
    exit 77
  fi
  exec unshare --mount --propagation private bash "$0" --in-own-mounts "$@"
fi
shift

case_name=$1
wine=$2
program=$3
state=$4
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through scripts/test}"

rm -rf "$state"
mkdir -p "$state"
# Long time-outs, as a slow resolver has: a process without its own bound
# would wait for them.
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:4\n' >"$state/resolv.conf"
mount --bind "$state/resolv.conf" /etc/resolv.conf

start_server() {
  python3 "$here/name-server.py" "$@" &
  server=$!
  trap 'kill $server $listener 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    [ -f "$state/ready" ] && return 0
    kill -0 $server 2>/dev/null || { echo "cannot listen on port 53: skipped" >&2; exit 77; }
    sleep 0.1
  done
  echo "the name server did not start" >&2
  exit 1
}
listener=

case $case_name in
  unanswered)
    host=report.unanswered.test
    start_server silent "$state/ready"
    # The name server really does not answer.
    if timeout 3 getent hosts "$host" >/dev/null; then
      echo "FAIL: $host resolved" >&2
      exit 1
    fi
    start=$(date +%s%N)
    "$wine" "$program" "$host" 0
    end=$(date +%s%N)
    elapsed_ms=$(((end - start) / 1000000))
    echo "the process ended after $elapsed_ms ms"
    # Starting a Wine process takes about a second; the sender waits 3 s at most.
    if [ "$elapsed_ms" -gt 8000 ]; then
      echo "FAIL: reporting kept the process alive" >&2
      exit 1
    fi
    ;;
  remembered)
    host=report.moving.test
    start_server once "$state/ready" "$host" 127.0.0.1 127.0.0.3
    python3 - "$state/received" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 39600))
with open(sys.argv[1], "w") as out:
    while True:
        data = s.recv(65536)
        out.write(f"{len(data)}\n")
        out.flush()
PY
    listener=$!
    sleep 0.5
    # Two events, with time for each to go.
    "$wine" "$program" "$host" 3000
    sleep 0.5
    received=$(wc -l <"$state/received")
    echo "the listener received $received of 2 datagrams"
    if [ "$received" -ne 2 ]; then
      echo "FAIL: an event went elsewhere than the remembered address" >&2
      exit 1
    fi
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
