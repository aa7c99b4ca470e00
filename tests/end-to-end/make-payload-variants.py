#!/usr/bin/env python3
"""Payload archives of the installer variants that the end-to-end tests run.

  damaged.7z     the build's payload archive with part of its packed data
                 overwritten: it opens, but its files fail their checks
  damaged-late.7z  large.7z damaged near the end of its packed data: most of
                 its files are written before the extraction fails
  no-client.7z   the payload folder without the client executable
  large.7z       the payload folder plus tens of MiB of incompressible data,
                 so that an extraction lasts long enough to be caught in the
                 middle; large-client/ is that folder, for comparisons
  upgrade.7z     the next version of the client: a file added, one dropped,
                 one changed, a folder dropped; upgrade-client/ is that folder
  patch-v2.7z    the version that the patch tests' patch leads to, as a
                 release changes a client: files changed in places, one
                 replaced, one added, one removed; patch-v2-client/ is that
                 folder
  many-files.7z  the payload folder plus thousands of small files in folders
                 of their own, so that a removal lasts long enough for its
                 progress to be watched from another process

Each archive is packed the way the build packs the real payload.
"""
import argparse
import random
import shutil
import struct
import subprocess
import sys
from pathlib import Path

CLIENT_EXECUTABLE = "talvin.exe"
# The next version's differences from the payload folder.
UPGRADE_ADDED = "added-in-next-version.txt"
UPGRADE_DROPPED = "readme.txt"
UPGRADE_CHANGED = "file_info.json"
UPGRADE_DROPPED_FOLDER = "docs"
# The patch's next version: changed in places (what a rebuilt program or a
# new node list looks like), replaced by other content, added, removed.
PATCH_CHANGED = ("talvin.exe", "data/nodes.dat")
PATCH_REPLACED = "config/config.txt"
PATCH_ADDED = "res/added-in-v2.dat"
PATCH_REMOVED = "readme.txt"
FILLER_FILES = 12
FILLER_FILE_SIZE = 4 * 1024 * 1024
MANY_FOLDERS = 20
MANY_FILES_PER_FOLDER = 100
SIGNATURE_HEADER_SIZE = 32


def pack(sevenzip: str, folder: Path, archive: Path, *extra: str) -> None:
    archive.unlink(missing_ok=True)
    subprocess.run([sevenzip, "a", "-t7z", "-m0=lzma2", "-mf=BCJ", "-ms=off", "-bd", "-bso0",
                    "-bsp0", *extra, str(archive), "."], cwd=folder, check=True)


def copy_folder(source: Path, target: Path) -> None:
    if target.exists():
        shutil.rmtree(target)
    shutil.copytree(source, target)


def damage(archive: Path, target: Path, at: float = 0.25) -> None:
    data = bytearray(archive.read_bytes())
    # The start header says where the packed streams end (the next header
    # follows them). Overwriting the middle of the streams keeps the headers
    # readable, so the archive opens and fails only while it is extracted.
    (next_header_offset,) = struct.unpack_from("<Q", data, 12)
    if next_header_offset < 64:
        sys.exit(f"{archive}: too little packed data to damage")
    start = SIGNATURE_HEADER_SIZE + int(next_header_offset * at)
    end = min(start + 4096, SIGNATURE_HEADER_SIZE + next_header_offset)
    for i in range(start, end):
        data[i] ^= 0x5A
    target.write_bytes(bytes(data))


def change_in_places(path: Path) -> None:
    data = bytearray(path.read_bytes())
    for at in range(0, len(data), max(len(data) // 4, 1)):
        data[at:at + 16] = bytes(b ^ 0xA5 for b in data[at:at + 16])
    path.write_bytes(bytes(data) + b"version 2\n")


def make_patch_version(payload_dir: Path, out: Path) -> Path:
    client = out / "patch-v2-client"
    copy_folder(payload_dir, client)
    for name in PATCH_CHANGED:
        change_in_places(client / name)
    (client / PATCH_REPLACED).write_text("replaced in version 2\n" * 40, encoding="utf-8")
    generator = random.Random(37)
    (client / PATCH_ADDED).write_bytes(generator.randbytes(64 * 1024))
    (client / PATCH_REMOVED).unlink()
    return client


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sevenzip", required=True)
    parser.add_argument("--payload-dir", required=True, type=Path)
    parser.add_argument("--payload-archive", required=True, type=Path)
    parser.add_argument("--output", required=True, type=Path)
    args = parser.parse_args()
    out: Path = args.output
    out.mkdir(parents=True, exist_ok=True)

    damage(args.payload_archive, out / "damaged.7z")

    no_client = out / "no-client"
    copy_folder(args.payload_dir, no_client)
    (no_client / CLIENT_EXECUTABLE).unlink()
    pack(args.sevenzip, no_client, out / "no-client.7z")

    large = out / "large-client"
    copy_folder(args.payload_dir, large)
    filler = large / "filler"
    filler.mkdir()
    generator = random.Random(2026)  # the same bytes on every build
    for i in range(FILLER_FILES):
        (filler / f"block-{i:02d}.bin").write_bytes(generator.randbytes(FILLER_FILE_SIZE))
    # Incompressible data gains nothing from a slow compression level.
    pack(args.sevenzip, large, out / "large.7z", "-mx=1")
    damage(out / "large.7z", out / "damaged-late.7z", at=0.9)

    upgrade = out / "upgrade-client"
    copy_folder(args.payload_dir, upgrade)
    (upgrade / UPGRADE_ADDED).write_text("new in the next version\n", encoding="utf-8")
    (upgrade / UPGRADE_DROPPED).unlink()
    shutil.rmtree(upgrade / UPGRADE_DROPPED_FOLDER)
    changed = upgrade / UPGRADE_CHANGED
    changed.write_bytes(changed.read_bytes() + b"\n")
    pack(args.sevenzip, upgrade, out / "upgrade.7z")

    pack(args.sevenzip, make_patch_version(args.payload_dir, out), out / "patch-v2.7z")
    many = out / "many-files-client"
    copy_folder(args.payload_dir, many)
    for folder in range(MANY_FOLDERS):
        assets = many / "assets" / f"pack-{folder:02d}"
        assets.mkdir(parents=True)
        for i in range(MANY_FILES_PER_FOLDER):
            (assets / f"asset-{i:03d}.dat").write_text(f"asset {folder}/{i}\n", encoding="ascii")
    pack(args.sevenzip, many, out / "many-files.7z")


if __name__ == "__main__":
    main()
