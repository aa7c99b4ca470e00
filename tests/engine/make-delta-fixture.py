#!/usr/bin/env python3
"""make-delta-fixture.py OUTPUT_DIR ZSTD

Two versions of one file and deltas between them, made by Debian's zstd as a
release makes them (`zstd --patch-from`), for the delta tests:
  old.bin, new.bin    the installed file and its next version: new.bin is
                      old.bin changed in places, with a piece inserted and
                      one taken out;
  other.bin           old.bin with a few bytes changed (a user's edit);
  new.delta           zstd --patch-from=old.bin new.bin (with its checksum);
  unchecked.delta     the same without zstd's checksum (--no-check);
  damaged.delta       new.delta with one byte changed in its middle;
  truncated.delta     new.delta without its last 8 bytes;
  twice.delta         new.delta twice over;
  new.sha256          new.bin's SHA-256, in hex;
  million-a.bin       1,000,000 times "a" (a digest known from FIPS 180-2).
The contents come from a fixed seed: the same files on every build.
"""
import hashlib
import os
import random
import subprocess
import sys

out, zstd = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
rng = random.Random(37)
old = bytearray(rng.getrandbits(8) for _ in range(256 * 1024))
new = bytearray(old)
for at in (10_000, 90_000, 200_000):
    new[at:at + 3000] = bytes(rng.getrandbits(8) for _ in range(3000))
new[150_000:150_000] = bytes(rng.getrandbits(8) for _ in range(4096))
del new[60_000:61_024]
other = bytearray(old)
other[120_000:120_016] = bytes(16)


def write(name, data):
    with open(os.path.join(out, name), "wb") as handle:
        handle.write(data)


def path(name):
    return os.path.join(out, name)


write("old.bin", old)
write("new.bin", new)
write("other.bin", other)
write("million-a.bin", b"a" * 1_000_000)
# At -19 zstd prints hints on its parser even with -q: its standard error is
# kept out of the build's output (and shown by check=True's error on a failure).
for name, extra in (("new.delta", []), ("unchecked.delta", ["--no-check"])):
    subprocess.run([zstd, "-q", "-f", "-19", "--single-thread", *extra, f"--patch-from={path('old.bin')}",
                    path("new.bin"), "-o", path(name)], check=True, stderr=subprocess.PIPE)
delta = open(path("new.delta"), "rb").read()
damaged = bytearray(delta)
damaged[len(delta) // 2] ^= 0x55
write("damaged.delta", damaged)
write("truncated.delta", delta[:-8])
write("twice.delta", delta + delta)
write("new.sha256", hashlib.sha256(new).hexdigest().encode())
