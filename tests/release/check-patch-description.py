#!/usr/bin/env python3
"""check-patch-description.py PATCH_INSTALLER RELEASE_MANIFEST EARLIER_INSTALLER

Checks that a patch installer leads from the earlier installer's client to
the one that the release manifest lists: its description (read out of the
patch with 7zz) expects every file it changes or removes with the earlier
digest, removes exactly the files the new version dropped, and carries every
new or changed file with the new digest and size; every file it leaves alone
is the same in both versions.
"""
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import tempfile

LIB = pathlib.Path(__file__).resolve().parents[2] / "scripts/lib"
_spec = importlib.util.spec_from_file_location("release_manifest", LIB / "release-manifest.py")
release_manifest = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(release_manifest)


def description(patch):
    with tempfile.TemporaryDirectory(prefix="zmbr-patch-check-") as scratch:
        subprocess.run(["7zz", "e", "-tPE", "-y", f"-o{scratch}", patch,
                        ".rsrc/PATCH/PATCH_DESCRIPTION"], check=True, stdout=subprocess.DEVNULL)
        return pathlib.Path(scratch, "PATCH_DESCRIPTION").read_text(encoding="utf-8").splitlines()


def main():
    patch, manifest, earlier = sys.argv[1:4]
    new = {f["path"]: f for f in json.load(open(manifest, encoding="utf-8"))["files"]}
    old = {f["path"]: f for f in release_manifest.payload_files(earlier)}
    expected, removed, carried = {}, set(), {}
    for line in description(patch):
        fields = line.split("\t")
        path = fields[-1].replace("\\", "/")
        if fields[0] == "expect":
            expected[path] = fields[1]
        elif fields[0] == "remove":
            removed.add(path)
        elif fields[0] in ("whole", "delta"):
            carried[path] = (fields[1], int(fields[2]))
    problems = []
    if removed != set(old) - set(new):
        problems.append(f"removes {sorted(removed)}, the new version drops {sorted(set(old) - set(new))}")
    for path, info in sorted(new.items()):
        if path in carried:
            if carried[path] != (info["sha256"], info["size"]):
                problems.append(f"{path}: carried as {carried[path]}, the release has {info}")
        elif path not in old or old[path]["sha256"] != info["sha256"]:
            problems.append(f"{path}: new or changed, but not carried")
    touched = set(removed) | {p for p in carried if p in old}
    for path in sorted(touched):
        if expected.get(path) != old[path]["sha256"]:
            problems.append(f"{path}: expected {expected.get(path)}, the earlier version has "
                            f"{old[path]['sha256']}")
    if set(expected) != touched:
        problems.append(f"expects {sorted(set(expected) - touched)} that it does not touch")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(carried)} carried, {len(removed)} removed, "
              f"{len(new) - len(carried)} left alone: as released")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
