#!/usr/bin/env python3
"""Writes the next version of a client folder, as a release changes a client:
files holding about 15 % of the bytes changed in places (edits of a few KiB
each, spread through each file: overwritten, inserted or cut), about 2 %
replaced by new content, 1 % added as new files and 2 % removed; the rest is
copied unchanged. Always the same result for the same folder (fixed seed,
files taken in the order of their paths). The programs that a release
rebuilds from changed code are not touched here: bench/patch builds them.
  make-next-version.py EARLIER_FOLDER NEXT_FOLDER"""
import argparse
import os
import random
import shutil
import sys

CHANGED, REPLACED, ADDED, REMOVED = 0.15, 0.02, 0.01, 0.02
WORDS = [b"zembra", b"node", b"latency", b"route", b"\xe5\x8a\xa0\xe9\x80\x9f", b"server",
         b"packet", b"game", b"region", b"config", b"release", b"patch"]


def new_bytes(rng, size, text):
    """Content of the file's kind: words for text files, random bytes else."""
    if not text:
        return rng.randbytes(size)
    chunks, length = [], 0
    while length < size:
        line = b" ".join(rng.choice(WORDS) for _ in range(12)) + b" %d\n" % rng.randint(0, 99999)
        chunks.append(line)
        length += len(line)
    return b"".join(chunks)[:size]


def edited(rng, data, text):
    """The file changed in places: one edit of 1-4 KiB per 128 KiB or so
    (at least one), spread evenly, each overwriting, inserting or cutting."""
    edits = max(1, len(data) // (128 * 1024))
    stride = len(data) / edits
    pieces, last = [], 0
    for number in range(edits):
        at = int(number * stride + rng.random() * stride * 0.8)
        at = max(last, min(at, len(data)))
        size = rng.randint(1024, 4096)
        pieces.append(data[last:at])
        kind = rng.choice(("overwrite", "insert", "cut"))
        if kind == "insert":
            pieces.append(new_bytes(rng, size, text))
            last = at
        elif kind == "cut":
            last = min(len(data), at + size)
        else:
            pieces.append(new_bytes(rng, size, text))
            last = min(len(data), at + size)
    pieces.append(data[last:])
    return b"".join(pieces)


def take(rng, files, share, total):
    """Files holding about `share` of the bytes, taken at random."""
    chosen, size = [], 0
    for path, length in files:
        if size >= share * total:
            break
        if size + length > share * total * 1.2 and size > 0:
            continue  # a file that would overshoot the share by far
        chosen.append(path)
        size += length
    for path in chosen:
        files.remove(next(f for f in files if f[0] == path))
    return set(chosen)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("earlier")
    parser.add_argument("next")
    args = parser.parse_args()
    rng = random.Random(2027)
    files = []
    for folder, _, names in os.walk(args.earlier):
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), args.earlier)
            files.append((path, os.path.getsize(os.path.join(args.earlier, path))))
    files.sort(key=lambda f: f[0].encode())
    total = sum(length for _, length in files)
    pool = list(files)
    rng.shuffle(pool)
    removed = take(rng, pool, REMOVED, total)
    replaced = take(rng, pool, REPLACED, total)
    changed = take(rng, pool, CHANGED, total)
    shutil.rmtree(args.next, ignore_errors=True)
    counts = {"changed": 0, "replaced": 0, "removed": 0, "added": 0, "unchanged": 0}
    for path, length in files:
        source = os.path.join(args.earlier, path)
        target = os.path.join(args.next, path)
        if path in removed:
            counts["removed"] += length
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        text = path.endswith(".txt")
        if path in replaced:
            data = new_bytes(rng, length, text)
            counts["replaced"] += length
        elif path in changed:
            data = edited(rng, open(source, "rb").read(), text)
            counts["changed"] += length
        else:
            shutil.copyfile(source, target)
            counts["unchanged"] += length
            continue
        with open(target, "wb") as f:
            f.write(data)
    added, index = 0, 0
    while added < ADDED * total:
        size = min(rng.choice([rng.randint(1, 16 * 1024)] * 6 + [rng.randint(64 * 1024, 512 * 1024)]),
                   int(ADDED * total) - added + 1)
        text = index % 2 == 0
        folder = os.path.join(args.next, "added", f"set{index % 3}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"new{index:04d}.{'txt' if text else 'bin'}"), "wb") as f:
            f.write(new_bytes(rng, size, text))
        added += size
        index += 1
    counts["added"] = added
    print("next version: " + ", ".join(f"{name} {size / total * 100:.1f} %"
                                       for name, size in counts.items()) +
          f" of the earlier {total / 1048576:.1f} MiB", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
