#!/usr/bin/env python3
"""A stand-in for the reporting service: receives the installer's datagrams
on 127.0.0.1:39600, decompresses them (zlib) and appends each event as one
JSON line to a file. Ends by itself after --lifetime seconds.

  report-listener.py OUTPUT [--lifetime SECONDS]
"""
import argparse
import json
import socket
import time
import zlib

parser = argparse.ArgumentParser()
parser.add_argument("output")
parser.add_argument("--lifetime", type=float, default=300)
args = parser.parse_args()

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 39600))
deadline = time.monotonic() + args.lifetime
with open(args.output, "a", encoding="utf-8") as out:
    print("listening", file=out, flush=True)
    while (left := deadline - time.monotonic()) > 0:
        sock.settimeout(left)
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            break
        try:
            event = json.loads(zlib.decompress(data))
        except (zlib.error, ValueError) as error:
            event = {"undecodable": str(error), "bytes": len(data)}
        print(json.dumps(event, ensure_ascii=False, sort_keys=True), file=out, flush=True)
