#!/usr/bin/env python3
"""check-signed-pe.py UNSIGNED SIGNED PAYLOAD_ARCHIVE

Passes when the signed installer is the unsigned one with only what an
Authenticode signature changes: the header's checksum, the certificate table
entry, and the signature appended after the image. Every section, and so the
payload resource, keeps its bytes and its offset.
"""
import struct
import sys


def header_fields(data: bytes):
    """Offsets of the checksum and of the certificate table entry."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    return optional + 64, directories + 4 * 8


def main() -> int:
    unsigned, signed, archive = (open(path, "rb").read() for path in sys.argv[1:4])
    checksum, certificates = header_fields(unsigned)
    if header_fields(signed) != (checksum, certificates):
        print("the headers differ in layout")
        return 1
    if len(signed) <= len(unsigned):
        print("the signed file is not longer than the unsigned one")
        return 1
    table_offset, table_size = struct.unpack_from("<II", signed, certificates)
    if table_offset < len(unsigned) or table_offset + table_size != len(signed):
        print(f"the signature is not appended after the image ({table_offset}, {table_size})")
        return 1

    def masked(data: bytes) -> bytearray:
        copy = bytearray(data[:len(unsigned)])
        copy[checksum:checksum + 4] = bytes(4)
        copy[certificates:certificates + 8] = bytes(8)
        return copy

    a, b = masked(unsigned), masked(signed)
    if a != b:
        first = next(i for i in range(len(a)) if a[i] != b[i])
        print(f"the signed file differs from the unsigned one at offset {first}")
        return 1
    at = unsigned.find(archive)
    if at < 0 or signed[at:at + len(archive)] != archive:
        print("the payload archive is not in both files at the same offset")
        return 1
    print(f"image identical up to {len(unsigned)} bytes; payload of {len(archive)} bytes at {at}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
