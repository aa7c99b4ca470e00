#!/usr/bin/env python3
"""Writes the release manifest of a full installer: what its payload installs.

  release-manifest.py --installer EXE --version A.B.C.D --output FILE

The payload is read out of the installer itself (its IQP_PACKAGE resource,
unpacked with Debian's 7zz), not from the folder it was built from: the
manifest describes the bytes a user's installation will hold, signed
uninstaller included. The document is JSON:

  {"format": "zmbr-release-manifest 1", "version": "A.B.C.D",
   "files": [{"path": "sub/name", "size": N, "sha256": "hex"}, ...]}

paths relative to the installation folder with "/" between plain names,
sorted by their UTF-8 bytes, so that the same installer gives the same
document. A later release reads an earlier installer's payload the same way
(payload_files below) to make a patch against it.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

FORMAT = "zmbr-release-manifest 1"


def fail(message):
    raise SystemExit(f"release-manifest: {message}")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def unpack_payload(installer, into):
    """Unpacks the installer's payload into the folder `into`; its path."""
    def run(*command):
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode != 0:
            fail(f"{' '.join(command[:2])} on {installer}: {result.stderr.decode(errors='replace').strip()}")

    run("7zz", "e", "-tPE", "-y", f"-o{into}", installer, ".rsrc/IQP/IQP_PACKAGE")
    archive = os.path.join(into, "IQP_PACKAGE")
    if not os.path.isfile(archive):
        fail(f"{installer} carries no payload")
    payload = os.path.join(into, "payload")
    run("7zz", "x", "-t7z", "-y", f"-o{payload}", archive)
    return payload


def payload_files(installer):
    """The files of the installer's payload: a list of {path, size, sha256}."""
    with tempfile.TemporaryDirectory(prefix="zmbr-payload-") as scratch:
        payload = unpack_payload(installer, scratch)
        files = []
        for folder, _, names in os.walk(payload):
            for name in names:
                full = os.path.join(folder, name)
                if os.path.islink(full) or not os.path.isfile(full):
                    fail(f"the payload of {installer} holds a link or special file: {name}")
                relative = os.path.relpath(full, payload).replace(os.sep, "/")
                files.append({"path": relative, "size": os.path.getsize(full), "sha256": sha256(full)})
    if not files:
        fail(f"the payload of {installer} is empty")
    files.sort(key=lambda entry: entry["path"].encode())
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    document = {"format": FORMAT, "version": args.version, "files": payload_files(args.installer)}
    with open(args.output, "w", encoding="utf-8") as handle:
        json.dump(document, handle, ensure_ascii=False, indent=1)
        handle.write("\n")


if __name__ == "__main__":
    sys.exit(main())
