#!/usr/bin/env python3
"""Runs a command in a network namespace of its own, with only a loopback
interface; everything that it starts runs there too.

The tests' installers report to "localhost" (UDP port 39600) and the
reporting tests run local HTTPS servers. Other test runs or demonstrations on
the same machine use the same ports; with a network of its own, a test run
hears only its own installers and never finds its ports taken. (Wine's
sockets belong to the wineserver, so the server must start inside too.)

  own-network.py PROGRAM [ARGUMENTS...]
Needs root rights (CAP_SYS_ADMIN). Exit code 75 when no namespace can be made.
"""
import ctypes
import fcntl
import os
import socket
import struct
import sys

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
IFREQ_SIZE = 40
NO_NAMESPACE = 75


def interface_request(name: bytes, flags: int) -> bytes:
    return struct.pack("16sh", name, flags).ljust(IFREQ_SIZE, b"\0")


def main() -> None:
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        print(f"cannot make a network namespace: {os.strerror(ctypes.get_errno())}",
              file=sys.stderr)
        sys.exit(NO_NAMESPACE)
    # A new namespace has its loopback interface down.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        answer = fcntl.ioctl(s, SIOCGIFFLAGS, interface_request(b"lo", 0))
        (flags,) = struct.unpack_from("h", answer, 16)
        fcntl.ioctl(s, SIOCSIFFLAGS, interface_request(b"lo", flags | IFF_UP))
    sys.stdout.flush()
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
