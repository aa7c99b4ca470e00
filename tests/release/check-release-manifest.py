#!/usr/bin/env python3
"""check-release-manifest.py MANIFEST CLIENT_FOLDER VERSION

Checks a release manifest against the client folder that went into its
installer (not the payload the script read back out of it): the format, the
version, exactly the folder's files, each with its size and SHA-256, in the
documented order. Prints each difference; exit code 1 if there is one.
"""
import hashlib
import json
import os
import sys


def main():
    manifest_path, folder, version = sys.argv[1:4]
    problems = []
    with open(manifest_path, encoding="utf-8") as handle:
        manifest = json.load(handle)
    if manifest.get("format") != "zmbr-release-manifest 1":
        problems.append(f"format {manifest.get('format')!r}")
    if manifest.get("version") != version:
        problems.append(f"version {manifest.get('version')!r}, the release's is {version!r}")
    listed = {entry["path"]: entry for entry in manifest.get("files", [])}
    if len(listed) != len(manifest.get("files", [])):
        problems.append("a path is listed twice")
    paths = [entry["path"] for entry in manifest.get("files", [])]
    if paths != sorted(paths, key=str.encode):
        problems.append("the files are not sorted by their UTF-8 bytes")
    expected = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(parent, name)
            with open(full, "rb") as file:
                data = file.read()
            expected[os.path.relpath(full, folder)] = (len(data), hashlib.sha256(data).hexdigest())
    for path in sorted(set(expected) - set(listed)):
        problems.append(f"missing: {path}")
    for path in sorted(set(listed) - set(expected)):
        problems.append(f"not in the client folder: {path}")
    for path in sorted(set(listed) & set(expected)):
        size, digest = expected[path]
        entry = listed[path]
        if entry.get("size") != size or entry.get("sha256") != digest:
            problems.append(f"{path}: size {entry.get('size')} sha256 {entry.get('sha256')}, "
                            f"the file has {size} {digest}")
    for problem in problems:
        print(f"release manifest {manifest_path}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
