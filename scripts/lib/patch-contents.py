#!/usr/bin/env python3
"""Writes what a patch installer carries: the way from one full installer's
client to the next one's.

  patch-contents.py --from EARLIER_INSTALLER --to NEW_INSTALLER --out FOLDER
  patch-contents.py --from EARLIER_INSTALLER --to NEW_INSTALLER --check [--out FOLDER]
  patch-contents.py --from EARLIER_INSTALLER --to-configuration JSON --check [--out FOLDER]

Both installers' configurations (product = the uninstall key name, version)
and payloads are read out of the installers themselves, with Debian's 7zz,
as release-manifest.py reads them. Refused, with one line "release: error:
..." and status 1 before anything is written: a file that is no full
installer of this product (no configuration, no payload, or a patch
installer), an earlier installer of another product, of the same version or
of a newer one. --check stops there, with status 0 when nothing is refused:
with --to-configuration (the configuration document that the new installer
is built with) a release checks before it builds anything.

Otherwise FOLDER (made here; it may exist only empty) gets:

  patch.txt             the description (engine/README.md, "A patch"): the
                        format line, product, from and to versions; an
                        "expect" line with the SHA-256 of every file the patch
                        changes or removes as the earlier version has it; a
                        "remove" line per dropped file; a "whole" or "delta"
                        line per new or changed file (its new SHA-256, size
                        and frame number); and "end" with the number of lines
                        after the versions. A file's line has its new
                        SHA-256, size, frame number, the modification time
                        that a full installation gives it (a FILETIME in
                        decimal, or "-") and its path.
  install_manifest.txt  the installation manifest that a full installation
                        of the new version writes, byte for byte.
  frames/N.zst          frame N: one zstd frame, the whole new file, or
                        `zstd --patch-from=<earlier file>` of it, whichever
                        is smaller.
  patch.rc              the resource script that carries them (PATCH
                        PATCH_DESCRIPTION, PATCH PATCH_MANIFEST, frame N as
                        resource N of type PATCH_FRAME), its file names
                        relative to FOLDER, which the build puts on the
                        resource compiler's include path.

Same inputs, same bytes: paths sorted by their UTF-8 bytes, one zstd thread,
a fixed level.
"""
import argparse
import datetime
import hashlib
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
_spec = importlib.util.spec_from_file_location("release_manifest", HERE / "release-manifest.py")
release_manifest = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(release_manifest)

FORMAT = "zmbr patch 1"
MANIFEST_FORMAT = "zmbr installation manifest 1"
CONFIGURATION = ".rsrc/INSTALLATION_CONFIGURE/INSTALLATION_CONFIGURE"
PAYLOAD = ".rsrc/IQP/IQP_PACKAGE"
PATCH_DESCRIPTION = ".rsrc/PATCH/PATCH_DESCRIPTION"
ZSTD_LEVEL = "-19"


def fail(message):
    print(f"release: error: {message}", file=sys.stderr)
    raise SystemExit(1)


def version_tuple(text, installer):
    parts = text.split(".") if isinstance(text, str) else []
    if len(parts) != 4 or not all(p.isdigit() for p in parts):
        fail(f"{installer}: its version is not four numbers: {text!r}")
    return tuple(int(p) for p in parts)


def resource_names(installer):
    """The resource paths of a PE file as 7zz lists them; None for no PE file."""
    result = subprocess.run(["7zz", "l", "-slt", "-tPE", installer],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        return None
    return {line[len("Path = "):] for line in result.stdout.decode(errors="replace").splitlines()
            if line.startswith("Path = ")}


def extract_resource(installer, resource, scratch):
    result = subprocess.run(["7zz", "e", "-tPE", "-y", f"-o{scratch}", installer, resource],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    path = os.path.join(scratch, os.path.basename(resource))
    return path if result.returncode == 0 and os.path.isfile(path) else None


def configuration_facts(config, source):
    """Product and version of a configuration document (or a refusal)."""
    if not isinstance(config, dict):
        fail(f"{source} is no installer of this product (its configuration is not JSON)")
    product = (config.get("InstallationConfig") or {}).get("RegSubKeyUninstall")
    if not isinstance(product, str) or not product:
        fail(f"{source} is no installer of this product (no uninstall key name)")
    version = (config.get("BaseInfo") or {}).get("Version")
    return product, version, version_tuple(version, source)


def read_configuration(path):
    try:
        config = json.loads(pathlib.Path(path).read_bytes().decode("utf-8"))
    except (OSError, ValueError):
        config = None
    return configuration_facts(config, path)


def read_installer(installer):
    """Product, version and payload archive of a full installer (or a refusal)."""
    if not os.path.isfile(installer):
        fail(f"{installer}: no such file")
    names = resource_names(installer)
    if names is None or CONFIGURATION not in names:
        fail(f"{installer} is no installer of this product (no configuration)")
    if PATCH_DESCRIPTION in names:
        fail(f"{installer} is a patch installer, not a full installer")
    if PAYLOAD not in names:
        fail(f"{installer} is no full installer of this product (no payload)")
    with tempfile.TemporaryDirectory(prefix="zmbr-config-") as scratch:
        path = extract_resource(installer, CONFIGURATION, scratch)
        try:
            config = json.loads(pathlib.Path(path).read_bytes().decode("utf-8")) if path else None
        except ValueError:
            config = None
    return configuration_facts(config, installer)


def check_inputs(earlier, new, new_configuration=None):
    """The refusals, before anything is written; both installers' facts."""
    earlier_product, earlier_version, earlier_key = read_installer(earlier)
    if new_configuration:
        product, version, key = read_configuration(new_configuration)
        new = new_configuration
    else:
        product, version, key = read_installer(new)
    if earlier_product != product:
        fail(f"{earlier} installs {earlier_product!r}, not {product!r}")
    if earlier_key == key:
        fail(f"{earlier} is the same version ({version}) as {new}")
    if earlier_key > key:
        fail(f"{earlier} is version {earlier_version}, newer than {version}")
    return product, earlier_version, version


def check_out_folder(out):
    if os.path.lexists(out) and (not os.path.isdir(out) or os.path.islink(out) or os.listdir(out)):
        fail(f"{out} exists and is no empty folder")


def archive_items(archive):
    """The payload archive's items in its own order, as the installer's
    extraction meets them: (path with backslashes, is folder, size, CRC,
    modification time)."""
    # In UTC: 7zz shows the times in the local time zone.
    result = subprocess.run(["7zz", "l", "-slt", "-t7z", archive], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env={**os.environ, "TZ": "UTC"})
    if result.returncode != 0:
        fail(f"the payload archive cannot be listed: {result.stderr.decode(errors='replace')}")
    text = result.stdout.decode("utf-8")
    items, current = [], None
    # The entries follow the "----------" line, each "Key = value" block
    # ending at an empty line.
    for line in text.split("----------", 1)[1].splitlines() + [""]:
        if not line.strip():
            if current and "Path" in current:
                items.append(current)
            current = {}
            continue
        key, _, value = line.partition(" = ")
        if current is not None:
            current[key] = value
    # A 7z listing marks folders by their attributes ("D ..."), others by
    # "Folder = +".
    return [(item["Path"].replace("/", "\\"),
             item.get("Folder") == "+" or item.get("Attributes", "").startswith("D"),
             int(item.get("Size") or 0), item.get("CRC") or "", file_time(item.get("Modified")))
            for item in items]


def file_time(text):
    """A 7zz listing's UTC time ("2027-01-03 22:02:19.3447115") as a Windows
    FILETIME (100 ns since 1601) in decimal, which the extraction gives each
    file it writes; "-" for none."""
    if not text:
        return "-"
    stamp, _, fraction = text.partition(".")
    when = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S")
    seconds = (when - datetime.datetime(1601, 1, 1)) // datetime.timedelta(seconds=1)
    return str(seconds * 10_000_000 + int((fraction + "0000000")[:7]))


def installation_manifest(items):
    """What a full installation of the archive with `items` writes as its
    manifest (engine/InstallManifest.cpp, SerializeManifest), byte for byte."""
    files = [i for i in items if not i[1]]
    folders = [i for i in items if i[1]]
    lines = [MANIFEST_FORMAT]
    lines += [f"file\t{size}\t{crc.lower() if crc else '-'}\t{path}"
              for path, _, size, crc, _ in files]
    lines += [f"folder\t{path}" for path, _, _, _, _ in folders]
    lines.append(f"end\t{len(files) + len(folders)}")
    return ("\n".join(lines) + "\n").encode("utf-8")


def payload_digests(root):
    files = {}
    for parent, _, names in os.walk(root):
        for name in names:
            full = os.path.join(parent, name)
            files[os.path.relpath(full, root).replace(os.sep, "/")] = release_manifest.sha256(full)
    return files


def zstd(arguments, output):
    # zstd prints advice on its parser even with -q: only a failure is told.
    result = subprocess.run(["zstd", "-q", "-f", ZSTD_LEVEL, "--single-thread", *arguments,
                             "-o", output], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        fail(f"zstd {' '.join(arguments)}: {result.stderr.decode(errors='replace').strip()}")


def carried_frame(earlier_file, new_file, frame):
    """Writes the smaller of the whole frame and the delta into `frame`."""
    zstd([new_file], frame)
    kind = "whole"
    if earlier_file is not None:
        delta = frame + ".delta"
        zstd([f"--patch-from={earlier_file}", new_file], delta)
        if os.path.getsize(delta) < os.path.getsize(frame):
            os.replace(delta, frame)
            kind = "delta"
        else:
            os.remove(delta)
    # zstd gives the frame the file's own mode.
    os.chmod(frame, 0o644)
    return kind


def windows_path(relative):
    return relative.replace("/", "\\")


def write_frames(earlier_root, new_root, times, out):
    """The description's body and the frames: the changed, new and removed
    files; `times` has the new files' modification times by path."""
    earlier, new = payload_digests(earlier_root), payload_digests(new_root)
    expects, removes, carried = [], [], []
    frames = os.path.join(out, "frames")
    os.makedirs(frames)
    for path in sorted(set(earlier) | set(new), key=str.encode):
        if path in earlier and earlier.get(path) == new.get(path):
            continue
        if path in earlier:
            expects.append(f"expect\t{earlier[path]}\t{windows_path(path)}")
        if path not in new:
            removes.append(f"remove\t{windows_path(path)}")
            continue
        number = len(carried) + 1
        new_file = os.path.join(new_root, path)
        earlier_file = os.path.join(earlier_root, path) if path in earlier else None
        kind = carried_frame(earlier_file, new_file, os.path.join(frames, f"{number}.zst"))
        carried.append(f"{kind}\t{new[path]}\t{os.path.getsize(new_file)}\t{number}\t"
                       f"{times.get(windows_path(path), '-')}\t{windows_path(path)}")
    return expects + removes + carried


def resource_script(body):
    frames = sum(1 for line in body if line.startswith(("whole\t", "delta\t")))
    lines = ["// Written by scripts/lib/patch-contents.py: what the patch installer carries.",
             'PATCH_DESCRIPTION PATCH "patch.txt"', 'PATCH_MANIFEST PATCH "install_manifest.txt"']
    lines += [f'{number} PATCH_FRAME "frames/{number}.zst"' for number in range(1, frames + 1)]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--from", dest="earlier", required=True)
    parser.add_argument("--to", dest="new")
    parser.add_argument("--to-configuration")
    parser.add_argument("--out")
    parser.add_argument("--check", action="store_true",
                        help="only the refusals (and --out's, when given): nothing is written")
    args = parser.parse_args()
    if not args.check and (not args.out or not args.new or args.to_configuration):
        parser.error("--to and --out are needed without --check, --to-configuration only with it")
    if bool(args.new) == bool(args.to_configuration):
        parser.error("give --to or --to-configuration")
    product, earlier_version, version = check_inputs(args.earlier, args.new,
                                                     args.to_configuration)
    if args.out:
        check_out_folder(args.out)
    if args.check:
        return 0
    with tempfile.TemporaryDirectory(prefix="zmbr-patch-") as scratch:
        earlier_root = release_manifest.unpack_payload(args.earlier, os.path.join(scratch, "from"))
        new_root = release_manifest.unpack_payload(args.new, os.path.join(scratch, "to"))
        items = archive_items(os.path.join(scratch, "to", "IQP_PACKAGE"))
        manifest = installation_manifest(items)
        os.makedirs(args.out, exist_ok=True)
        times = {path: time for path, folder, _, _, time in items if not folder}
        body = write_frames(earlier_root, new_root, times, args.out)
    header = [FORMAT, f"product\t{product}", f"from\t{earlier_version}", f"to\t{version}"]
    text = "\n".join(header + body + [f"end\t{len(body)}"]) + "\n"
    pathlib.Path(args.out, "patch.txt").write_bytes(text.encode("utf-8"))
    pathlib.Path(args.out, "install_manifest.txt").write_bytes(manifest)
    pathlib.Path(args.out, "patch.rc").write_bytes(resource_script(body).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
