#!/usr/bin/env python3
"""Makes blocks.7z: a small payload packed with the payload's own 7zz options,
whose large files span several of the archive's independent LZMA2 blocks
(4 MiB each with the shipped options), so that the library decodes them on
several threads; beside them small and empty files before and after.
Always the same bytes (fixed seed); compressible text mixed with random runs
(which LZMA2 stores uncompressed).
  make-block-fixture.py OUTPUT_FOLDER 7ZZ OPTION..."""
import os
import random
import shutil
import subprocess
import sys

output, sevenzip, options = sys.argv[1], sys.argv[2], sys.argv[3:]
folder = os.path.join(output, "blocks")
archive = os.path.join(output, "blocks.7z")
shutil.rmtree(folder, ignore_errors=True)
if os.path.exists(archive):
    os.remove(archive)
rng = random.Random(15)


def mixed(size):
    parts, length = [], 0
    while length < size:
        if rng.random() < 0.2:
            part = rng.randbytes(rng.randint(1, 256 * 1024))
        else:
            words = [b"block", b"stream", b"\xe5\x8a\xa0\xe9\x80\x9f", b"chunk", b"zembra"]
            part = b"".join(b" ".join(rng.choice(words) for _ in range(10)) + b" %d\n" % rng.randint(0, 9999)
                            for _ in range(rng.randint(1, 4000)))
        parts.append(part)
        length += len(part)
    return b"".join(parts)[:size]


files = {
    "a-first.txt": b"first small file\n",
    "big\\spans-three-blocks.bin": mixed(9 * 1024 * 1024 + 12345),
    "big\\empty.dat": b"",
    "big\\between.txt": mixed(70000),
    "big\\spans-two-blocks.bin": mixed(5 * 1024 * 1024 + 7),
    "z-last\\after.txt": b"after the large files\n",
}
for name, data in files.items():
    path = os.path.join(folder, *name.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
subprocess.run([sevenzip, "a", *options, "-bd", "-bso0", "-bsp0", archive, "."], cwd=folder, check=True)
