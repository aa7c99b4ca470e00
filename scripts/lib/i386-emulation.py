#!/usr/bin/env python3
"""Runs a command in which every 32-bit x86 program that it starts runs under
QEMU's user-mode emulator, on a kernel that cannot run 32-bit code itself.

The command gets a user namespace of its own (every user and group mapped to
itself, so files keep their owners and root stays root) and in it a mount
namespace with an instance of binfmt_misc of its own, where i386 ELF programs
are handed to the emulator. So "/usr/lib/wine/wine PROGRAM.exe" and every
32-bit process that Wine starts from it run translated, while 64-bit programs
(wineserver, wine64, Python) run as they are; nothing of this is seen outside
the command. The emulator is opened once, here (binfmt_misc's F flag): what
the command later mounts or changes cannot swap it.

Private binfmt_misc instances need a kernel from 6.7 on. A network namespace
that the command makes afterwards (own-network.py) belongs to this user
namespace, so the command may bind low ports and mount there as before.

  i386-emulation.py EMULATOR PROGRAM [ARGUMENTS...]
  i386-emulation.py --check EMULATOR    exit code 0 when it would work here
Needs root rights. Exit code 75 when the namespaces or the handler cannot be
made.
"""
import ctypes
import os
import sys

CLONE_NEWUSER = 0x10000000
CLONE_NEWNS = 0x00020000
MS_REC = 16384
MS_PRIVATE = 1 << 18
NO_EMULATION = 75
BINFMT = "/proc/sys/fs/binfmt_misc"
# An i386 ELF executable or shared object (e_machine 3), as QEMU registers it.
MAGIC = b"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
MASK = b"\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"


def fail(what: str, error: int) -> None:
    print(f"i386-emulation: cannot {what}: {os.strerror(error)}", file=sys.stderr)
    sys.exit(NO_EMULATION)


def escaped(data: bytes) -> bytes:
    """binfmt_misc's register line takes bytes as \\xHH."""
    return b"".join(b"\\x%02x" % byte for byte in data)


def own_user_namespace(libc) -> None:
    """Enters a new user and mount namespace in which every id maps to
    itself. Only a process outside may write such a map (it needs
    CAP_SETUID where the ids come from): a child that stays outside writes
    it for us."""
    ready_r, ready_w = os.pipe()
    done_r, done_w = os.pipe()
    me = os.getpid()
    helper = os.fork()
    if helper == 0:
        os.close(ready_w)
        os.close(done_r)
        status = 1
        if os.read(ready_r, 1) == b"u":
            try:
                # A full map: gid_map needs no setgroups "deny" when written
                # by a process with CAP_SETGID outside.
                for name in ("uid_map", "gid_map"):
                    with open(f"/proc/{me}/{name}", "w", encoding="ascii") as f:
                        f.write("0 0 4294967295\n")
                status = 0
            except OSError as error:
                print(f"i386-emulation: cannot map the ids: {error}", file=sys.stderr)
        os.write(done_w, b"0" if status == 0 else b"1")
        os._exit(status)
    os.close(ready_r)
    os.close(done_w)
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
        error = ctypes.get_errno()
        os.write(ready_w, b"x")
        os.waitpid(helper, 0)
        fail("make a user namespace", error)
    os.write(ready_w, b"u")
    answer = os.read(done_r, 1)
    os.waitpid(helper, 0)
    if answer != b"0":
        sys.exit(NO_EMULATION)
    # Nothing mounted here may reach the machine's own mounts.
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        fail("make the mounts private", ctypes.get_errno())


def register(libc, emulator: str) -> None:
    if libc.mount(b"binfmt_misc", BINFMT.encode(), b"binfmt_misc", 0, None) != 0:
        fail("mount an own binfmt_misc (a kernel from 6.7 on has them)", ctypes.get_errno())
    line = b":zmbr-i386:M::" + escaped(MAGIC) + b":" + escaped(MASK) + b":" + os.fsencode(emulator)
    # F: the emulator is opened now; P: the program gets its own argv[0].
    line += b":FP"
    try:
        with open(f"{BINFMT}/register", "wb") as f:
            f.write(line)
    except OSError as error:
        fail(f"register {emulator} for i386 programs", error.errno)


def main() -> None:
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    if len(args) < (1 if check else 2):
        sys.exit(__doc__)
    emulator = os.path.abspath(args[0])
    if not os.access(emulator, os.X_OK):
        print(f"i386-emulation: {emulator} is not a program", file=sys.stderr)
        sys.exit(NO_EMULATION)
    libc = ctypes.CDLL(None, use_errno=True)
    own_user_namespace(libc)
    register(libc, emulator)
    if check:
        sys.exit(0)
    sys.stdout.flush()
    os.execvp(args[1], args[1:])


if __name__ == "__main__":
    main()
