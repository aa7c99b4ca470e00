#!/usr/bin/env python3
"""Runs a command in a network namespace of its own, with only a loopback
interface; everything that it starts runs there too.

The tests' installers report to "localhost" (UDP port 39600) and the
reporting tests run local HTTPS servers. Other test runs or demonstrations on
the same machine use the same ports; with a network of its own, a test run
hears only its own installers and never finds its ports taken. (Wine's
sockets belong to the wineserver, so the server must start inside too.)

The shipped installer reports to its real service's name. With
"--host NAME=ADDRESS" the run also gets a mount namespace whose /etc/hosts
adds that name, so that the shipped bytes reach a local listener unchanged
(unless /etc/hosts names it so already: a network inside such a run keeps
its hosts file).

  own-network.py [--host NAME=ADDRESS ...] PROGRAM [ARGUMENTS...]
Needs root rights (CAP_SYS_ADMIN). Exit code 75 when no namespace can be made.
"""
import ctypes
import fcntl
import os
import socket
import struct
import sys
import tempfile

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
IFREQ_SIZE = 40
NO_NAMESPACE = 75
CLONE_NEWNS = 0x00020000
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18


def interface_request(name: bytes, flags: int) -> bytes:
    return struct.pack("16sh", name, flags).ljust(IFREQ_SIZE, b"\0")


def fail(what: str) -> None:
    print(f"cannot {what}: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
    sys.exit(NO_NAMESPACE)


def own_hosts_file(libc, hosts: list) -> None:
    """Mounts a copy of /etc/hosts plus `hosts` over /etc/hosts, seen only
    in this process's new mount namespace."""
    if libc.unshare(CLONE_NEWNS) != 0:
        fail("make a mount namespace")
    # Nothing mounted here may reach the machine's own mounts.
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        fail("make the mounts private")
    with open("/etc/hosts", encoding="utf-8") as machine:
        text = machine.read()
    with tempfile.NamedTemporaryFile("w", prefix="hosts-", delete=False) as own:
        own.write(text if text.endswith("\n") or not text else text + "\n")
        for name, address in hosts:
            own.write(f"{address} {name}\n")
    os.chmod(own.name, 0o644)
    mounted = libc.mount(own.name.encode(), b"/etc/hosts", None, MS_BIND, None)
    # The mount keeps the file; nobody else needs its name.
    os.unlink(own.name)
    if mounted != 0:
        fail("mount a hosts file")


def named_already(hosts: list) -> bool:
    """Whether /etc/hosts gives each name its address already: so it is in
    a network made by this script, whose hosts file is a file no longer
    linked anywhere, on which nothing can be mounted again."""
    known = set()
    with open("/etc/hosts", encoding="utf-8") as machine:
        for line in machine:
            words = line.split("#", 1)[0].split()
            known.update((name, words[0]) for name in words[1:])
    return all((name, address) in known for name, address in hosts)


def main() -> None:
    args = sys.argv[1:]
    hosts = []
    while len(args) >= 2 and args[0] == "--host":
        name, _, address = args[1].partition("=")
        if not name or not address:
            sys.exit(__doc__)
        hosts.append((name, address))
        args = args[2:]
    if not args:
        sys.exit(__doc__)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        fail("make a network namespace")
    if hosts and not named_already(hosts):
        own_hosts_file(libc, hosts)
    # A new namespace has its loopback interface down.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        answer = fcntl.ioctl(s, SIOCGIFFLAGS, interface_request(b"lo", 0))
        (flags,) = struct.unpack_from("h", answer, 16)
        fcntl.ioctl(s, SIOCSIFFLAGS, interface_request(b"lo", flags | IFF_UP))
    sys.stdout.flush()
    os.execvp(args[0], args)


if __name__ == "__main__":
    main()
