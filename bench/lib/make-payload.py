#!/usr/bin/env python3
"""Writes the benchmarks' payload: about 100 MiB in several hundred files,
mostly small ones and some large, half of them compressible text and half
random bytes. Always the same files (fixed seed).
  make-payload.py FOLDER"""
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(2026)
words = [b"zembra", b"node", b"latency", b"route", b"\xe5\x8a\xa0\xe9\x80\x9f", b"server",
         b"packet", b"game", b"region", b"config"]
total, target, index = 0, 100 * 1024 * 1024, 0
while total < target:
    folder = os.path.join(root, f"group{index % 12:02d}", f"set{index % 5}")
    os.makedirs(folder, exist_ok=True)
    # Mostly small files, some large ones; about half of the bytes random.
    size = rng.choice([rng.randint(1, 16 * 1024)] * 10 + [rng.randint(64 * 1024, 512 * 1024)] * 3 +
                      [rng.randint(1, 2) * 1024 * 1024])
    size = min(size, target - total) or 1
    if index % 2:
        data = rng.randbytes(size)
    else:
        chunks, length = [], 0
        while length < size:
            line = b" ".join(rng.choice(words) for _ in range(12)) + b" %d\n" % rng.randint(0, 99999)
            chunks.append(line)
            length += len(line)
        data = b"".join(chunks)[:size]
    with open(os.path.join(folder, f"file{index:04d}.{'bin' if index % 2 else 'txt'}"), "wb") as f:
        f.write(data)
    total += size
    index += 1
print(f"payload: {index} files, {total / 1048576:.1f} MiB", file=sys.stderr)
