#!/usr/bin/env python3
"""A name server on 127.0.0.1:53 for the reporting tests.

  name-server.py silent READY-FILE
      reads every question and answers none (TCP connections are accepted
      and kept without a word)
  name-server.py once READY-FILE NAME FIRST-ADDRESS LATER-ADDRESS
      answers the first A question for NAME with FIRST-ADDRESS and every
      later one with LATER-ADDRESS; AAAA questions get no address; other
      names do not exist

READY-FILE is created once the server listens.
"""
import select
import socket
import struct
import sys


def question(packet: bytes):
    """The name (lower case, no final dot), type and the question's end."""
    labels, at = [], 12
    while packet[at]:
        length = packet[at]
        labels.append(packet[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    qtype, _ = struct.unpack_from("!HH", packet, at + 1)
    return ".".join(labels).lower(), qtype, at + 5


def answer(packet: bytes, address, exists: bool) -> bytes:
    ident = packet[:2]
    _, _, end = question(packet)
    flags = 0x8180 if exists else 0x8183  # response, recursion; NXDOMAIN
    count = 1 if address else 0
    header = ident + struct.pack("!HHHHH", flags, 1, count, 0, 0)
    body = packet[12:end]
    if address:
        body += b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 0, 4) + socket.inet_aton(address)
    return header + body


def main() -> None:
    mode, ready = sys.argv[1], sys.argv[2]
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 53))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("127.0.0.1", 53))
    tcp.listen(16)
    open(ready, "w").close()
    held, asked = [], 0
    while True:
        for s in select.select([udp, tcp], [], [])[0]:
            if s is tcp:
                held.append(tcp.accept()[0])
                continue
            packet, peer = udp.recvfrom(4096)
            if mode == "silent":
                continue
            name, qtype, _ = question(packet)
            if name != sys.argv[3].lower():
                udp.sendto(answer(packet, None, False), peer)
            elif qtype == 1:
                asked += 1
                udp.sendto(answer(packet, sys.argv[4] if asked == 1 else sys.argv[5], True), peer)
            else:
                udp.sendto(answer(packet, None, True), peer)


if __name__ == "__main__":
    main()
