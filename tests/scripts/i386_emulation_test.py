#!/usr/bin/env python3
"""i386_emulation_test.py EMULATION_SCRIPT EMULATOR

scripts/lib/i386-emulation.py, on this machine, with the emulator that the
set-up fetched:
- inside, a 32-bit program runs as the emulator's process (its /proc
  entry's executable is the emulator), while a 64-bit one runs as itself;
- root stays root and files keep their owners (every id maps to itself);
- outside, nothing changed: the machine's binfmt_misc has no entry of it;
- an emulator that is not a program is refused with exit code 75, before
  anything is run.
Exit code 77 (skipped) when this kernel has no private binfmt_misc
instances (older than 6.7): there scripts/test runs no i686 tests and says so.
"""
import os
import subprocess
import sys
import tempfile
import time

NO_EMULATION = 75
SKIPPED = 77
LOADER_32 = "/lib/ld-linux.so.2"


def executable_of(command: list) -> str:
    """Starts COMMAND with a pipe for its input and reads which program
    the kernel runs for it while it waits on that pipe."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        # Until the child has called exec, its executable is still this
        # Python's; the program then waits on the pipe for as long as needed.
        seen = ""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                seen = os.readlink(f"/proc/{process.pid}/exe")
            except OSError:
                pass
            if seen and not os.path.basename(seen).startswith("python"):
                break
            time.sleep(0.01)
        return seen
    finally:
        process.stdin.close()
        process.wait(timeout=30)


def inside(emulator: str) -> int:
    failures = []
    # ld.so given /dev/stdin waits for the program's bytes on the pipe.
    emulated = executable_of([LOADER_32, "/dev/stdin"])
    if os.path.realpath(emulated) != os.path.realpath(emulator):
        failures.append(f"the 32-bit loader ran as {emulated!r}, not as the emulator")
    native = executable_of(["/usr/bin/cat"])
    if native != "/usr/bin/cat":
        failures.append(f"a 64-bit program ran as {native!r}")
    if os.getuid() != 0 or os.stat("/etc/shadow").st_uid != 0 or os.stat("/tmp").st_uid != 0:
        failures.append("root or the files' owners look different inside")
    with open("/proc/self/uid_map", encoding="ascii") as f:
        if f.read().split() != ["0", "0", "4294967295"]:
            failures.append("not every user id maps to itself")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        return inside(sys.argv[2])
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    script, emulator = sys.argv[1:]
    if not os.access(emulator, os.X_OK):
        print(f"the set-up left no emulator at {emulator}")
        return 1
    check = subprocess.run([sys.executable, script, "--check", emulator],
                           capture_output=True, text=True)
    if check.returncode == NO_EMULATION and "binfmt_misc" in check.stderr:
        print(check.stderr.strip())
        return SKIPPED
    failures = []
    if check.returncode != 0:
        failures.append(f"--check failed: {check.stderr.strip()}")
    run = subprocess.run([sys.executable, script, emulator, sys.executable, __file__, "--inside",
                          emulator], capture_output=True, text=True)
    print(run.stdout, end="")
    if run.returncode != 0:
        failures.append(f"inside: exit code {run.returncode} {run.stderr.strip()}")
    # The handler belongs to the command's namespace only.
    if os.path.exists("/proc/sys/fs/binfmt_misc/zmbr-i386"):
        failures.append("the machine's binfmt_misc has the handler")
    with tempfile.NamedTemporaryFile() as not_a_program:
        refused = subprocess.run([sys.executable, script, not_a_program.name, "/bin/true"],
                                 capture_output=True, text=True)
    if refused.returncode != NO_EMULATION:
        failures.append(f"an emulator that is no program: exit code {refused.returncode}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
