#!/usr/bin/env python3
"""patch_contents_test.py PATCH_CONTENTS_SCRIPT PROGRAM_FOLDER

scripts/lib/patch-contents.py on the end-to-end tests' installers: every
input it must refuse ends it with status 1 and exactly one line
"release: error: ..." before anything is written (the --out folder is not
made), --check against a configuration refuses and accepts the same way and
writes nothing, and the same two installers give the same bytes twice.

PROGRAM_FOLDER holds ZMBRClientInstaller-patch-v1.exe and -patch-v2.exe (the
patch tests' two versions), the shipped ZMBRClientInstaller.exe (version 2),
-other-product.exe (version 2 of another uninstall key), -no-payload.exe and
the patch installer ZMBRClientInstaller-patch.exe.
"""
import filecmp
import os
import pathlib
import subprocess
import sys
import tempfile


def run(script, earlier, new, out):
    return subprocess.run([sys.executable, script, "--from", earlier, "--to", new, "--out", out],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def tree(folder):
    return sorted(str(p.relative_to(folder)) for p in pathlib.Path(folder).rglob("*"))


def main():
    script, programs = sys.argv[1], pathlib.Path(sys.argv[2])
    exe = lambda name: str(programs / f"ZMBRClientInstaller{name}.exe")
    v1, v2 = exe("-patch-v1"), exe("-patch-v2")
    failures = []
    with tempfile.TemporaryDirectory(prefix="zmbr-patch-test-") as scratch:
        not_an_installer = os.path.join(scratch, "notes.txt")
        pathlib.Path(not_an_installer).write_text("not a program\n")
        refusals = [
            ("another product", exe("-other-product"), v2, "installs"),
            ("the same version", exe(""), v2, "the same version"),
            ("a newer one", v2, v1, "newer than"),
            ("no installer", not_an_installer, v2, "no installer of this product"),
            ("no payload", exe("-no-payload"), v2, "no payload"),
            ("a patch as the earlier", exe("-patch"), v2, "is a patch installer"),
            ("a patch as the new", v1, exe("-patch"), "is a patch installer"),
        ]
        for number, (name, earlier, new, fragment) in enumerate(refusals):
            out = os.path.join(scratch, f"refused-{number}")
            result = run(script, earlier, new, out)
            lines = result.stderr.splitlines()
            if (result.returncode != 1 or len(lines) != 1 or
                    not lines[0].startswith("release: error: ") or fragment not in lines[0]):
                failures.append(f"{name}: status {result.returncode}, {result.stderr!r}")
            if os.path.exists(out):
                failures.append(f"{name}: {out} was written")
        busy = os.path.join(scratch, "busy")
        os.makedirs(busy)
        pathlib.Path(busy, "earlier.txt").write_text("a release's notes\n")
        result = run(script, v1, v2, busy)
        if result.returncode != 1 or not result.stderr.startswith("release: error: ") or \
                tree(busy) != ["earlier.txt"]:
            failures.append(f"a folder with entries as --out: {result.returncode} {result.stderr!r}")

        # The check alone, against the configuration a release builds with.
        configuration = os.path.join(scratch, "configuration.json")
        shipped = subprocess.run(["7zz", "e", "-tPE", "-so", exe(""),
                                  ".rsrc/INSTALLATION_CONFIGURE/INSTALLATION_CONFIGURE"],
                                 stdout=subprocess.PIPE, check=True).stdout
        pathlib.Path(configuration).write_bytes(shipped)
        for earlier, status in ((v1, 0), (exe(""), 1)):
            out = os.path.join(scratch, "checked")
            result = subprocess.run([sys.executable, script, "--from", earlier,
                                     "--to-configuration", configuration, "--check", "--out", out],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if result.returncode != status or os.path.exists(out) or \
                    (status == 1) != result.stderr.startswith("release: error: "):
                failures.append(f"--check from {earlier}: {result.returncode} {result.stderr!r}")

        made = []
        for name in ("first", "second"):
            out = os.path.join(scratch, name)
            result = run(script, v1, v2, out)
            if result.returncode != 0 or result.stderr:
                failures.append(f"v1 to v2 ({name}): {result.returncode} {result.stderr!r}")
            made.append(out)
        files = tree(made[0])
        if "patch.txt" not in files or "install_manifest.txt" not in files or \
                files != tree(made[1]) or not all(
                    filecmp.cmp(os.path.join(made[0], f), os.path.join(made[1], f), shallow=False)
                    for f in files if os.path.isfile(os.path.join(made[0], f))):
            failures.append(f"two runs differ or miss their files: {files} / {tree(made[1])}")
    for failure in failures:
        print(f"FAIL: {failure}")
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
