#!/usr/bin/env python3
"""check-sbom.py SBOM BUILD_DIR PAYLOAD_DIR ARCH UNSIGNED_INSTALLER PAYLOAD_ARCHIVE
                [UNSIGNED_PATCH SIGNED_PATCH]

PAYLOAD_ARCHIVE is the archive that the unsigned installer carries. Checks the release's bill of materials against the build, by means other than
the ones that wrote it: the libraries given to the installer's linker (and
the patch installer's, with the patches given: its link map in BUILD_DIR is
ZMBRClientPatch.unsigned.map), the versions apt and dpkg report, the payload
folder and the files' digests.
"""
import hashlib
import json
import os
import subprocess
import sys

# The libraries the installer is linked with, by the Debian source package
# they come from; a library added to the link must be added here too.
EXPECTED = {"libjsoncpp", "pugixml", "openssl", "curl", "7zip", "libz-mingw-w64", "mingw-w64",
            "gcc-mingw-w64"}
# The zstd decoder: the patch installer's files and deltas.
DELTA_DECODER = "libzstd"
CROSS_BUILT = {"libjsoncpp", "pugixml", "openssl", "curl", "7zip", "libzstd"}


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def apt_source_version(name):
    lines = subprocess.run(["apt-get", "source", "--print-uris", "-qq", name],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    for line in lines:
        parts = line.split()
        if len(parts) >= 2 and parts[1].startswith(name + "_") and parts[1].endswith(".dsc"):
            return parts[1][len(name) + 1:-4]
    raise SystemExit(f"apt knows no source version of {name}")


def dpkg_source_version(binary):
    return subprocess.run(["dpkg-query", "-W", "-f=${source:Version}", binary],
                          capture_output=True, text=True, check=True).stdout


def loaded_libraries(link_map):
    """The cross-built dependencies' archives given to the linker."""
    text = open(link_map, errors="replace").read()
    return {os.path.basename(line.split()[1]) for line in text.splitlines()
            if line.startswith("LOAD ") and "zmbr-deps" in line and line.endswith(".a")}


def check_patch(sbom, build, unsigned_patch, signed_patch, problems):
    """The patch installer's component: its files and the libraries it links."""
    patch = next((c for c in sbom["components"] if c["bom-ref"] == "patch-installer"), None)
    if patch is None:
        problems.append("no patch installer component")
        return set()
    properties = {p["name"]: p["value"] for p in patch["properties"]}
    if patch["hashes"][0]["content"] != sha256(unsigned_patch):
        problems.append("patch digest is not the unsigned patch installer's")
    if properties.get("zmbr:signed-file-sha256") != sha256(signed_patch):
        problems.append("the patch's signed digest is not the signed patch installer's")
    if properties.get("zmbr:file") != "unsigned/" + os.path.basename(unsigned_patch):
        problems.append(f"the patch's file is {properties.get('zmbr:file')}")
    loaded = loaded_libraries(os.path.join(build, "ZMBRClientPatch.unsigned.map"))
    depends = next(d["dependsOn"] for d in sbom["dependencies"] if d["ref"] == "patch-installer")
    named = {p["value"]: c["bom-ref"] for c in sbom["components"] for p in c.get("properties", [])
             if p["name"] == "zmbr:linked-file"}
    for library in sorted(loaded):
        if named.get(library) not in depends:
            problems.append(f"the patch links {library}, but its component does not depend on it")
    if "deb:7zip" in depends or "payload" in depends:
        problems.append(f"the patch carries no payload and no 7-Zip library: {depends}")
    return loaded


def main():
    sbom_path, build, payload, arch, unsigned, archive = sys.argv[1:7]
    sbom = json.load(open(sbom_path, encoding="utf-8"))
    problems = []
    components = {c["name"]: c for c in sbom["components"] if c["type"] == "library"}
    loaded = loaded_libraries(os.path.join(build, "ZMBRClientInstaller.map"))
    if len(sys.argv) > 7:
        loaded |= check_patch(sbom, build, *sys.argv[7:9], problems)
    expected = EXPECTED | ({DELTA_DECODER} if "libzstd.a" in loaded else set())
    if set(components) != expected:
        problems.append(f"libraries {sorted(components)}, expected {sorted(expected)}")

    triple = f"{arch.replace('_', '-')}"
    system_versions = {
        "libz-mingw-w64": dpkg_source_version("libz-mingw-w64-dev"),
        "mingw-w64": dpkg_source_version(f"mingw-w64-{triple}-dev"),
        "gcc-mingw-w64": dpkg_source_version(f"g++-mingw-w64-{triple}-posix"),
    }
    for name, component in sorted(components.items()):
        want = apt_source_version(name) if name in CROSS_BUILT else system_versions.get(name)
        if component.get("version") != want:
            problems.append(f"{name}: version {component.get('version')}, apt/dpkg say {want}")
        if not component.get("licenses"):
            problems.append(f"{name}: no licence")
        if f"@{want.replace('+', '%2B')}?" not in component.get("purl", ""):
            problems.append(f"{name}: package URL {component.get('purl')}")

    # Every library of the cross-built dependencies that the linker was given
    # is named by some component.
    named = {p["value"] for c in components.values() for p in c.get("properties", [])
             if p["name"] == "zmbr:linked-file"}
    # winpthreads is linked as libpthread.a, a copy of libwinpthread.a.
    for library in sorted(loaded | {"libstdc++.a", "libpthread.a", "libmingwex.a", "7zxa.dll"}):
        if library not in named:
            problems.append(f"{library} is linked but named by no component")

    payload_component = next((c for c in sbom["components"] if c["bom-ref"] == "payload"), None)
    files = sum(len(f) for _, _, f in os.walk(payload))
    if payload_component is None:
        problems.append("no payload component")
    else:
        count = {p["name"]: p["value"] for p in payload_component["properties"]}
        if count.get("zmbr:payload:file-count") != str(files):
            problems.append(f"payload file count {count}, the folder has {files}")
        if payload_component["hashes"][0]["content"] != sha256(archive):
            problems.append("payload digest is not the archive's")
    installer = sbom["metadata"]["component"]
    if installer["hashes"][0]["content"] != sha256(unsigned):
        problems.append("installer digest is not the unsigned installer's")

    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(components)} libraries, payload of {files} files: as built")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
