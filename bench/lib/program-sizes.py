#!/usr/bin/env python3
"""Prints where the bytes of the installer program and of Uninstall.exe go.

The installer program is the installer without a payload (what every
download carries besides the client); Uninstall.exe travels inside the
payload. Their sizes and section sizes come from the images' own headers;
what each archive contributes comes from the link maps: the bytes of the
input sections that the linker kept, per archive (objects outside an archive
count under their own file name). Resources are left out of the archives'
figures: the shipped map's .rsrc holds the payload.
"""
import argparse
import collections
import os
import re
import struct

MIB = 1024 * 1024


def pe_sections(path: str) -> dict:
    """Section name -> raw size, from the image's section table."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    sections = {}
    for i in range(count):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        virtual_size, _, raw_size = struct.unpack_from("<III", data, entry + 8)
        sections[name] = max(virtual_size, raw_size) if name == ".bss" else raw_size
    return sections


INPUT = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")
NAMED_INPUT = re.compile(r"^ (\S+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")
OUTPUT = re.compile(r"^(\.\S+|\S+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+")


def owner(file: str) -> str:
    match = re.match(r"^(.*\.a)\(", file)
    return os.path.basename(match.group(1) if match else file)


def archive_bytes(link_map: str) -> collections.Counter:
    """Archive (or object) -> bytes kept in the image, resources left out."""
    totals = collections.Counter()
    output = None
    pending = None  # an input section whose name filled its line
    in_layout = False
    with open(link_map, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not in_layout:
                in_layout = line.startswith("Linker script and memory map")
                continue
            if line.startswith(("/DISCARD/", "OUTPUT(")):
                output = None
                continue
            top = OUTPUT.match(line)
            if top and not line.startswith(" "):
                output = top.group(1)
                continue
            if output is None or output == ".rsrc":
                pending = None
                continue
            named = NAMED_INPUT.match(line)
            if named and not named.group(1).startswith("*"):
                totals[owner(named.group(4))] += int(named.group(3), 16)
                pending = None
                continue
            if re.match(r"^ \.\S+$", line):
                pending = line.strip()
                continue
            rest = INPUT.match(line)
            if pending and rest:
                totals[owner(rest.group(3))] += int(rest.group(2), 16)
            pending = None
    return totals


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True, help="the installer without a payload")
    parser.add_argument("--installer-map", required=True)
    parser.add_argument("--uninstaller", required=True)
    parser.add_argument("--uninstaller-map", required=True)
    parser.add_argument("--top", type=int, default=12)
    args = parser.parse_args()

    programs = [("installer_program", args.installer, args.installer_map),
                ("uninstaller", args.uninstaller, args.uninstaller_map)]
    for name, image, _ in programs:
        print(f"{name}_mib: {os.path.getsize(image) / MIB:.2f}")
    for name, image, _ in programs:
        print(f"{name}_bytes: {os.path.getsize(image)}")

    print()
    sections = [pe_sections(image) for _, image, _ in programs]
    names = sorted(set().union(*sections), key=lambda s: -max(x.get(s, 0) for x in sections))
    print(f"{'section (KiB)':<24}{'installer':>12}{'uninstaller':>12}")
    for section in names:
        print(f"{section:<24}" + "".join(f"{x.get(section, 0) / 1024:>12.0f}" for x in sections))

    print()
    totals = [archive_bytes(link_map) for _, _, link_map in programs]
    ranked = sorted(set().union(*totals), key=lambda a: -max(t[a] for t in totals))
    print(f"{'archive (KiB, no .rsrc)':<24}{'installer':>12}{'uninstaller':>12}")
    for archive in ranked[:args.top]:
        print(f"{archive:<24}" + "".join(f"{t[archive] / 1024:>12.0f}" for t in totals))
    rest = [sum(t[a] for a in ranked[args.top:]) for t in totals]
    print(f"{'(the rest)':<24}" + "".join(f"{r / 1024:>12.0f}" for r in rest))
    print(f"{'(all)':<24}" + "".join(f"{sum(t.values()) / 1024:>12.0f}" for t in totals))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
