#!/usr/bin/env python3
"""Writes what deployment tools read about one release, beside its installers:

  winget/ID.yaml, ID.installer.yaml, ID.locale.LOCALE.yaml
      the Windows Package Manager's multi-file manifest (schema 1.10.0): how
      to run the installer silently, what each exit code means, the uninstall
      entry that the installation makes;
  deployment.json
      for management tools (Intune, Configuration Manager and the like): the
      install and uninstall commands, each return code with its meaning and
      whether it is success, retry or failure, and a detection rule on the
      uninstall entry's DisplayVersion.

  deployment-manifests.py --out DIR --config JSON --version A.B.C.D
      --publisher NAME --publisher-url URL --package-id ID --arch i686|x86_64
      --installer full PATH URL [--installer ...]

The exit codes are the installer's fixed ones (engine/InstallOutcome.h and
README.md); the uninstall entry's display name is the one the installer
writes (engine/SystemRegistration.h). Needs PyYAML (Debian's python3-yaml).
"""
import argparse
import hashlib
import json
import pathlib
import re
import sys

import yaml

ROOT = pathlib.Path(__file__).resolve().parents[2]
MANIFEST_VERSION = "1.10.0"
LOCALE = "zh-CN"

# The installer's exit codes: (code, meaning, what a management tool does
# with it, the package manager's response). 0 is success by default and may
# not be listed in a manifest. Codes are never renumbered: a new ending of
# the installer gets a new line here.
EXIT_CODES = [
    (0, "the installation completed", "success", None),
    (3010, "the installation completed; an earlier file that another program held is "
     "deleted at the next restart", "success", "rebootRequiredToFinish"),
    (-1, "another installer is running; nothing was done", "retry", "installInProgress"),
    (1, "the installer ran with its window (no silent switch took effect)", "failure", "custom"),
    (2, "the installation folder is refused (not a full path, a drive root, a system "
     "folder); nothing was written", "failure", "invalidParameter"),
    (3, "the installation folder cannot be created", "failure", "custom"),
    (4, "the 7-Zip library could not be written to the folder's tmp", "failure", "custom"),
    (5, "the payload could not be written to the folder's tmp", "failure", "custom"),
    (6, "the payload could not be extracted", "failure", "custom"),
    (7, "the disk is full", "failure", "diskFull"),
    (8, "the installation was cancelled", "failure", "cancelledByUser"),
    (9, "the installation folder cannot be held or its rollback journal cannot be "
     "started; nothing was changed", "retry", "custom"),
    (10, "a patch installer does not apply: no installation of this product, another "
     "version, or a file it changes differs; nothing was changed (the full installer "
     "is needed)", "failure", "custom"),
]
# The uninstaller's own codes (uninstaller/ExitCodes.h).
UNINSTALL_EXIT_CODES = [
    (0, "uninstalled", "success"),
    (1, "the user cancelled; nothing was touched", "failure"),
    (2, "its folder is no registered installation (or a drive root, a system folder); "
     "nothing was touched", "failure"),
    (3, "some of the installation's files could not be removed (in use, access denied); "
     "the rest was removed", "retry"),
    (4, "it could not copy itself into a private temporary folder; nothing was touched", "retry"),
    (5, "another uninstaller is running; nothing was touched", "retry"),
]
UNINSTALL_KEY_ROOT = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
# How the package manager may run it: all silent roads take "/s". The
# installer has no progress-only road: silent with progress is silent.
# Deployment tools run it where nobody can close a box (the system account):
# "/suppressmsgboxes" always.
SWITCHES = {
    "Silent": "/s",
    "SilentWithProgress": "/s",
    "Log": '-log="<LOGPATH>"',
    "InstallLocation": '-path="<INSTALLPATH>"',
    "Custom": "/suppressmsgboxes",
}
ARCHITECTURES = {"i686": "x86", "x86_64": "x64"}


def display_name() -> str:
    """The uninstall entry's DisplayName, as the installer writes it."""
    header = (ROOT / "engine/SystemRegistration.h").read_text(encoding="utf-8")
    found = re.search(r'kProductDisplayName\[\]\s*=\s*L"([^"]+)"', header)
    if not found:
        sys.exit("deployment-manifests: no kProductDisplayName in engine/SystemRegistration.h")
    return found.group(1)


def installer_entry(kind: str, path: pathlib.Path, url: str, arch: str, product_code: str,
                    entry: dict) -> dict:
    """One entry of the manifest's Installers. A patch installer of the same
    release (none is built yet) gets an entry of its own here: it installs
    over an existing installation only, so it will differ in its
    AppsAndFeaturesEntries' version it upgrades from and in UpgradeBehavior."""
    if kind != "full":
        sys.exit(f"deployment-manifests: no manifest entry is defined for a {kind} installer yet")
    return {
        "Architecture": ARCHITECTURES[arch],
        "InstallerUrl": url,
        "InstallerSha256": hashlib.sha256(path.read_bytes()).hexdigest().upper(),
        "ProductCode": product_code,
        "AppsAndFeaturesEntries": [entry],
    }


def write_yaml(path: pathlib.Path, manifest_type: str, document: dict) -> None:
    schema = (f"https://aka.ms/winget-manifest.{manifest_type}.{MANIFEST_VERSION}.schema.json")
    document = {**document, "ManifestType": manifest_type, "ManifestVersion": MANIFEST_VERSION}
    text = yaml.safe_dump(document, allow_unicode=True, sort_keys=False, width=1000)
    path.write_text(f"# yaml-language-server: $schema={schema}\n{text}", encoding="utf-8")


def main() -> None:
    parser = argparse.ArgumentParser()
    for name in ("out", "config", "version", "publisher", "publisher-url", "package-id", "arch"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--installer", nargs=3, action="append", required=True,
                        metavar=("KIND", "PATH", "URL"))
    args = parser.parse_args()
    config = json.loads(pathlib.Path(args.config).read_text(encoding="utf-8"))["InstallationConfig"]
    uninstall_key = config["RegSubKeyUninstall"]
    folder = config["DefaultInstallationPath"].rstrip("\\")
    name = display_name()
    entry = {"DisplayName": name, "Publisher": args.publisher, "DisplayVersion": args.version,
             "ProductCode": uninstall_key, "InstallerType": "exe"}
    installers = [installer_entry(kind, pathlib.Path(path), url, args.arch, uninstall_key, entry)
                  for kind, path, url in args.installer]

    out = pathlib.Path(args.out)
    winget = out / "winget"
    winget.mkdir(parents=True, exist_ok=True)
    ident = {"PackageIdentifier": args.package_id, "PackageVersion": args.version}
    write_yaml(winget / f"{args.package_id}.yaml", "version", {**ident, "DefaultLocale": LOCALE})
    write_yaml(winget / f"{args.package_id}.installer.yaml", "installer", {
        **ident,
        "InstallerType": "exe",
        "Scope": "machine",
        "InstallModes": ["interactive", "silent", "silentWithProgress"],
        "InstallerSwitches": SWITCHES,
        "InstallerSuccessCodes": [code for code, _, result, _ in EXIT_CODES if code and result == "success"],
        "ExpectedReturnCodes": [{"InstallerReturnCode": code, "ReturnResponse": response}
                                for code, _, _, response in EXIT_CODES if response],
        # An installation over an earlier one upgrades it in place.
        "UpgradeBehavior": "install",
        # The program asks for administrator rights itself (its manifest).
        "ElevationRequirement": "elevatesSelf",
        "Installers": installers,
    })
    write_yaml(winget / f"{args.package_id}.locale.{LOCALE}.yaml", "defaultLocale", {
        **ident,
        "PackageLocale": LOCALE,
        "Publisher": args.publisher,
        "PublisherUrl": args.publisher_url,
        "PackageName": name,
        "License": "Proprietary",
        "ShortDescription": f"{name}: the game network accelerator's Windows client",
    })

    installer_path = pathlib.Path(args.installer[0][1])
    installer_name = installer_path.name
    uninstaller = f"{folder}\\Uninstall.exe"
    summary = {
        "package": name,
        "version": args.version,
        # In the release folder; the install command runs it where it lies.
        "installer": installer_path.resolve().relative_to(out.resolve()).as_posix(),
        "installerSha256": installers[0]["InstallerSha256"],
        "runAs": "system",
        "installCommand": f"{installer_name} /s /suppressmsgboxes",
        "installCommandWithLog": f'{installer_name} /s /suppressmsgboxes -log="<log file>"',
        "installFolder": folder,
        # The uninstall entry's QuietUninstallString for the default folder.
        "uninstallCommand": f'"{uninstaller}" /s',
        "returnCodes": [{"code": code, "meaning": meaning, "result": result,
                         "restartNeeded": code == 3010}
                        for code, meaning, result, _ in EXIT_CODES],
        "uninstallReturnCodes": [{"code": code, "meaning": meaning, "result": result}
                                 for code, meaning, result in UNINSTALL_EXIT_CODES],
        "detection": {
            "rule": "registry",
            "hive": "HKEY_LOCAL_MACHINE",
            "key": f"{UNINSTALL_KEY_ROOT}\\{uninstall_key}",
            # The installer is a 32-bit program: the entry lies in the 32-bit
            # view (WOW6432Node on 64-bit Windows).
            "view": "32-bit",
            "valueName": "DisplayVersion",
            "operator": "equals",
            "value": args.version,
        },
    }
    (out / "deployment.json").write_text(json.dumps(summary, ensure_ascii=False, indent=2) + "\n",
                                         encoding="utf-8")
    for path in sorted(winget.iterdir()):
        print(path.relative_to(out))
    print("deployment.json")


if __name__ == "__main__":
    main()
