#!/usr/bin/env python3
"""Writes the CycloneDX 1.5 bill of materials of a release.

The libraries are read from what the linker actually took: the archives named
in the installer's link map, each traced to its Debian source package (the
dependency cache's components.tsv for the cross-built ones, dpkg for the
toolchain's). The 7-Zip library travels inside the installer as a resource;
the payload is one component with its file count and digest. A patch
installer of the release (--patch-installer) is one more application
component, with the libraries its own link map names. The document
depends only on its inputs (serial number and time stamp included), so the
same release gives the same document.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import uuid

# Licences of the Debian source packages that the installer may contain, as
# SPDX identifiers or expressions (from each package's debian/copyright).
LICENCES = {
    "libjsoncpp": "MIT",
    "pugixml": "MIT",
    "openssl": "Apache-2.0",
    "curl": "curl",
    "7zip": "LGPL-2.1-or-later",
    "libz-mingw-w64": "Zlib",
    "libzstd": "BSD-3-Clause OR GPL-2.0-only",
    "mingw-w64": "ZPL-2.1 AND MIT AND BSD-3-Clause",
    "gcc-mingw-w64": "GPL-3.0-or-later WITH GCC-exception-3.1",
}
DESCRIPTIONS = {
    "libjsoncpp": "JsonCpp: JSON reader and writer",
    "pugixml": "pugixml: XML parser",
    "openssl": "OpenSSL: TLS and cryptography (libssl, libcrypto)",
    "curl": "libcurl: HTTP client",
    "7zip": "7-Zip extraction library (7zxa.dll), carried as a resource",
    "libz-mingw-w64": "zlib compression library for MinGW-w64",
    "libzstd": "Zstandard decoder (libzstd): the patch installer's files and deltas",
    "mingw-w64": "MinGW-w64 C runtime, winpthreads and Windows import libraries",
    "gcc-mingw-w64": "GCC runtime libraries (libstdc++, libgcc) for MinGW-w64",
}


def sha256(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def linked_archives(link_map: str) -> list:
    """The archives from which the linker took at least one member."""
    # The map names the build's own archives relative to the build folder.
    base = os.path.dirname(os.path.realpath(link_map))
    archives = set()
    in_section = False
    with open(link_map, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("Archive member included"):
                in_section = True
                continue
            if in_section:
                if line.startswith(("Discarded input sections", "Memory Configuration",
                                    "Allocating common symbols")):
                    break
                match = re.match(r"^(\S.*\.a)\(", line)
                if match:
                    archives.add(os.path.realpath(os.path.join(base, match.group(1))))
    if not archives:
        raise SystemExit(f"sbom: no archive members in the link map {link_map}")
    return sorted(archives)


def dpkg_source(path: str):
    """(source package, source version) of the Debian package owning path."""
    owner = None
    for candidate in (path, os.path.realpath(path)):
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            owner = result.stdout.split(":", 1)[0].split(",")[0].strip()
            break
    if owner is None:
        return None
    fields = subprocess.run(
        ["dpkg-query", "-W", "-f=${source:Package}\t${source:Version}", owner],
        capture_output=True, text=True, check=True).stdout.split("\t")
    return fields[0], fields[1]


def purl(source: str, version: str, distro: str) -> str:
    encoded = version.replace("%", "%25").replace("+", "%2B").replace(":", "%3A")
    return f"pkg:deb/debian/{source}@{encoded}?arch=source&distro={distro}"


def debian_distro() -> str:
    values = {}
    with open("/etc/os-release") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            values[key] = value.strip('"')
    return f"{values.get('ID', 'debian')}-{values.get('VERSION_ID', '')}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", required=True)
    parser.add_argument("--signed-installer")
    parser.add_argument("--version", required=True)
    parser.add_argument("--arch", required=True)
    parser.add_argument("--link-map", required=True)
    parser.add_argument("--deps-prefix", required=True)
    parser.add_argument("--payload-dir", required=True)
    parser.add_argument("--payload-archive", required=True)
    parser.add_argument("--sevenzip-dll", required=True)
    parser.add_argument("--patch-installer")
    parser.add_argument("--signed-patch-installer")
    parser.add_argument("--patch-from-version")
    parser.add_argument("--patch-link-map")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    # A payload folder that is not there would count as an empty client.
    if not os.path.isdir(args.payload_dir):
        raise SystemExit(f"sbom: the payload folder {args.payload_dir!r} is not a folder")

    prefix = os.path.realpath(args.deps_prefix)
    cached = {}
    with open(os.path.join(prefix, "components.tsv"), encoding="utf-8") as f:
        for line in f:
            source, version, file = line.rstrip("\n").split("\t")
            cached[file] = (source, version)

    def source_of(path: str):
        real = os.path.realpath(path)
        if real.startswith(prefix + os.sep):
            found = cached.get(os.path.relpath(real, prefix))
        else:
            found = dpkg_source(path)
        if found is None:
            raise SystemExit(f"sbom: no package owns {path}")
        return found

    libraries = {}  # source -> {"version": ..., "files": set()}

    def add_linked(link_map: str) -> set:
        """Adds the libraries of one program's link map; their sources."""
        build_dir = os.path.dirname(os.path.realpath(link_map))
        sources = set()
        for archive in linked_archives(link_map):
            if archive.startswith(build_dir + os.sep):
                continue  # the installer's own code
            source, version = source_of(archive)
            entry = libraries.setdefault(source, {"version": version, "files": set()})
            if entry["version"] != version:
                raise SystemExit(f"sbom: two versions of {source}: {entry['version']}, {version}")
            entry["files"].add(os.path.basename(archive))
            sources.add(source)
        return sources

    installer_sources = add_linked(args.link_map)
    patch_sources = add_linked(args.patch_link_map) if args.patch_installer else set()
    dll_source, dll_version = source_of(args.sevenzip_dll)
    libraries.setdefault(dll_source, {"version": dll_version, "files": set()})
    libraries[dll_source]["files"].add(os.path.basename(args.sevenzip_dll))

    distro = debian_distro()
    components = []
    for source in sorted(libraries):
        if source not in LICENCES:
            raise SystemExit(f"sbom: no licence recorded for the source package {source}")
        entry = libraries[source]
        licence = LICENCES[source]
        component = {
            "type": "library",
            "bom-ref": f"deb:{source}",
            "name": source,
            "version": entry["version"],
            "description": DESCRIPTIONS[source],
            "licenses": ([{"expression": licence}] if " " in licence
                         else [{"license": {"id": licence}}]),
            "purl": purl(source, entry["version"], distro),
            "properties": [{"name": "zmbr:linked-file", "value": name}
                           for name in sorted(entry["files"])],
        }
        if source == dll_source:
            component["hashes"] = [{"alg": "SHA-256", "content": sha256(args.sevenzip_dll)}]
        components.append(component)

    file_count = sum(len(files) for _, _, files in os.walk(args.payload_dir))
    components.append({
        "type": "application",
        "bom-ref": "payload",
        "name": "client-payload",
        "version": args.version,
        "description": "The client folder that the installer installs, packed as 7z",
        "hashes": [{"alg": "SHA-256", "content": sha256(args.payload_archive)}],
        "properties": [
            {"name": "zmbr:payload:file-count", "value": str(file_count)},
            {"name": "zmbr:payload:archive", "value": os.path.basename(args.payload_archive)},
        ],
    })

    patch_refs, patch_only = [], set()
    if args.patch_installer:
        patch = {
            "type": "application",
            "bom-ref": "patch-installer",
            "name": "ZMBRClientPatch",
            "version": args.version,
            "description": (f"Patch installer of the Zembra client from {args.patch_from_version} "
                            f"to {args.version} ({args.arch} Windows)"),
            "hashes": [{"alg": "SHA-256", "content": sha256(args.patch_installer)}],
            "properties": [
                {"name": "zmbr:file", "value": "unsigned/" + os.path.basename(args.patch_installer)},
                {"name": "zmbr:patch:from-version", "value": args.patch_from_version},
            ],
        }
        if args.signed_patch_installer:
            patch["properties"].append(
                {"name": "zmbr:signed-file-sha256", "value": sha256(args.signed_patch_installer)})
        components.append(patch)
        patch_refs = [f"deb:{source}" for source in sorted(patch_sources)]
        # What only the patch links (its delta decoder, where the full
        # installer has none) is no part of the full installer.
        patch_only = patch_sources - installer_sources - {dll_source}

    installer_hash = sha256(args.installer)
    installer = {
        "type": "application",
        "bom-ref": "installer",
        "name": "ZMBRClientInstaller",
        "version": args.version,
        "description": f"Installer of the Zembra client ({args.arch} Windows)",
        "hashes": [{"alg": "SHA-256", "content": installer_hash}],
        "properties": [{"name": "zmbr:file", "value": "unsigned/ZMBRClientInstaller.exe"}],
    }
    identity = installer_hash
    if args.signed_installer:
        signed_hash = sha256(args.signed_installer)
        installer["properties"].append(
            {"name": "zmbr:signed-file-sha256", "value": signed_hash})
        identity += signed_hash
    # A patch is part of what the document describes: another patch, another
    # document.
    for path in (args.patch_installer, args.signed_patch_installer):
        identity += sha256(path) if path else ""

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL,
                                                     "zmbr-release:" + identity)),
        "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
            .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": installer,
        },
        "components": components,
        "dependencies": [
            {"ref": "installer", "dependsOn": [c["bom-ref"] for c in components
                                               if c["bom-ref"] != "patch-installer"
                                               and c["bom-ref"][4:] not in patch_only]},
        ] + [{"ref": c["bom-ref"], "dependsOn": patch_refs if c["bom-ref"] == "patch-installer"
              else []} for c in components],
    }
    with open(args.output, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
