#!/usr/bin/env python3
"""hardening_test.py TRIPLE DEPS_PREFIX SEVENZIP_DLL [IMAGE ...]

What the elevated installer is made of, read on the build machine:
- every library of the dependencies that the installer links (OpenSSL,
  libcurl, JsonCpp, pugixml) and the zstd decoder that the patch installer
  links calls the stack protector's check
  (__stack_chk_fail), so it was compiled with -fstack-protector-strong;
- OpenSSL and libcurl call checked buffer functions (__*_chk), so they were
  compiled with _FORTIFY_SOURCE. JsonCpp, pugixml and zstd are compiled so
  too, but leave no trace of it: the checks are only called where the
  destination's size is known and the length is not, and none of their
  copies is of that kind (their destinations are allocated or the caller's);
- the 7-Zip library carries the reports of both checks;
- for i686, the 7-Zip library and every IMAGE say in their header that they
  have no exception handler (NO_SEH), and no instruction of theirs writes
  the thread's handler chain (%fs:0): the flag must be true.
Prints one line per finding and exits 1 when any check fails.
"""
import os
import re
import struct
import subprocess
import sys

# Each library, and whether _FORTIFY_SOURCE leaves a call in it.
LIBRARIES = [("libcrypto.a", True), ("libssl.a", True), ("libcurl.a", True),
             ("libjsoncpp.a", False), ("libpugixml.a", False), ("libzstd.a", False)]
NO_SEH = 0x0400
# A store into the handler chain's head, e.g. "mov %esp,%fs:0x0".
CHAIN_WRITE = re.compile(r"\tmov[lw]?\s+%\w+,%fs:0x0$")


def undefined_symbols(tool: str, library: str) -> set:
    listing = subprocess.run([tool, "-u", "-A", library], capture_output=True, text=True,
                             check=True).stdout
    return {line.split()[-1] for line in listing.splitlines() if line.strip()}


def dll_characteristics(path: str) -> int:
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: not a PE file")
    return struct.unpack_from("<H", data, pe + 24 + 70)[0]


def main() -> int:
    triple, prefix, dll, *images = sys.argv[1:]
    problems = []
    nm = f"{triple}-nm"
    for name, fortify_visible in LIBRARIES:
        library = os.path.join(prefix, "lib", name)
        if not os.path.isfile(library):
            problems.append(f"{name}: not in {prefix}/lib")
            continue
        symbols = undefined_symbols(nm, library)
        # i686 symbols carry a leading underscore.
        plain = {symbol.lstrip("_") for symbol in symbols}
        if "stack_chk_fail" not in plain:
            problems.append(f"{name}: no stack protector (__stack_chk_fail is never called)")
        checked = sorted(s for s in plain if s.endswith("_chk") and s != "stack_chk_fail")
        if fortify_visible and not checked:
            problems.append(f"{name}: no checked buffer function (__*_chk): not fortified")
        elif "stack_chk_fail" in plain:
            print(f"{name}: __stack_chk_fail, checked functions: {', '.join(checked) or 'none'}")

    dll_bytes = open(dll, "rb").read()
    for report, what in ((b"stack smashing detected", "stack protector"),
                         (b"buffer overflow detected", "checked buffer functions")):
        if report not in dll_bytes:
            problems.append(f"{os.path.basename(dll)}: no {what} linked in")

    if triple.startswith("i686"):
        for image in [dll, *images]:
            name = os.path.basename(image)
            code = subprocess.run([f"{triple}-objdump", "-d", "-j", ".text", image],
                                  capture_output=True, text=True, check=True).stdout
            writes = [line.strip() for line in code.splitlines() if CHAIN_WRITE.search(line)]
            if writes:
                problems.append(f"{name}: writes the exception handler chain: {writes[0]}")
            if not dll_characteristics(image) & NO_SEH:
                problems.append(f"{name}: the header does not say NO_SEH")
            elif not writes:
                print(f"{name}: NO_SEH, and no write to the handler chain")

    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
