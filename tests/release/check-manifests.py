#!/usr/bin/python3
"""What a release gives deployment tools, checked against what they need.

  check-manifests.py RELEASE-DIR INSTALLER README INSTALL-OUTCOME-H SCHEMA-DIR
      the package manager's manifests in RELEASE-DIR/winget parse as YAML and
      validate against the schema of their ManifestType (SCHEMA-DIR); they
      are one version, one installer and one default-locale manifest of one
      package and version; their InstallerSha256 is INSTALLER's digest; every
      exit code of README's table and of INSTALL-OUTCOME-H is in
      ExpectedReturnCodes or InstallerSuccessCodes (0 excepted: the schema
      forbids it, it is success by default); the switches say how to run
      the installer silently, with a log and a folder; deployment.json
      names the same installer, gives every code a result and detects the
      version.
  check-manifests.py command DEPLOYMENT-JSON KEY
      the words of the command line KEY (installCommand, uninstallCommand),
      split as Windows splits them, each ended by NUL.
  check-manifests.py installed WINE-PREFIX RELEASE-DIR
      exit code 0 when deployment.json's detection rule finds the release's
      version in the prefix's registry (read from its files, once its
      wineserver has ended) and the uninstall entry's DisplayName and
      Publisher are the manifest's; else 1, saying what it found.

Run with Debian's Python: its python3-yaml and python3-jsonschema.
"""
import hashlib
import json
import pathlib
import re
import shlex
import sys

import jsonschema
import yaml

failures = []


def check(condition: bool, what: str) -> None:
    print(("ok: " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)


def readme_exit_codes(readme: pathlib.Path) -> set:
    """The codes of README's table whose header begins "| Exit code |"."""
    codes, inside = set(), False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("| Exit code |"):
            inside = True
        elif inside and line.startswith("|"):
            cell = line.split("|")[1].strip()
            if re.fullmatch(r"-?\d+", cell):
                codes.add(int(cell))
        elif inside:
            break
    return codes


def header_exit_codes(header: pathlib.Path) -> set:
    text = header.read_text(encoding="utf-8")
    return {int(v) for v in re.findall(r"inline constexpr int k\w+ = (-?\d+);", text)}


def command_words(line: str) -> list:
    lexer = shlex.shlex(line, posix=True)
    lexer.whitespace_split = True
    # Backslashes are Windows' path separators, not escapes.
    lexer.escape = ""
    return list(lexer)


def registry_values(prefix: pathlib.Path, key: str, view_32bit: bool) -> dict:
    """The string values of HKLM\\KEY in a Wine prefix's system.reg: Wine
    writes a key as [Path\\\\To\\\\Key] and non-ASCII characters as \\xHHHH."""
    text = (prefix / "system.reg").read_text(encoding="utf-8", errors="replace")
    if view_32bit and "#arch=win64" in text:
        parts = key.split("\\", 1)
        key = parts[0] + "\\Wow6432Node\\" + parts[1]

    def unescape(value: str) -> str:
        return re.sub(r"\\(x[0-9a-fA-F]{1,4}|.)",
                      lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x" and len(m.group(1)) > 1
                      else m.group(1), value)

    values, inside = {}, False
    for line in text.splitlines():
        if line.startswith("["):
            name = line[1:line.rindex("]")] if "]" in line else ""
            inside = unescape(name).lower() == key.lower()
        elif inside:
            found = re.fullmatch(r'"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"', line)
            if found:
                values[unescape(found.group(1))] = unescape(found.group(2))
    return values


def installed(prefix: pathlib.Path, release: pathlib.Path) -> int:
    summary = json.loads((release / "deployment.json").read_text(encoding="utf-8"))
    rule = summary["detection"]
    values = registry_values(prefix, rule["key"], rule["view"] == "32-bit")
    [installer_yaml] = (release / "winget").glob("*.installer.yaml")
    manifest = yaml.safe_load(installer_yaml.read_text(encoding="utf-8"))
    entry = manifest["Installers"][0]["AppsAndFeaturesEntries"][0]
    found = {name: values.get(name) for name in ("DisplayName", "Publisher", rule["valueName"])}
    print(f"HKLM\\{rule['key']} ({rule['view']}): {found}")
    detected = values.get(rule["valueName"]) == rule["value"]
    return 0 if detected and all(values.get(k) == entry[k] for k in ("DisplayName", "Publisher")) else 1


def main() -> int:
    if len(sys.argv) == 4 and sys.argv[1] == "installed":
        return installed(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]))
    if len(sys.argv) == 4 and sys.argv[1] == "command":
        summary = json.loads(pathlib.Path(sys.argv[2]).read_text(encoding="utf-8"))
        sys.stdout.write("".join(word + "\0" for word in command_words(summary[sys.argv[3]])))
        return 0
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    release, installer, readme, outcome_h, schemas = map(pathlib.Path, sys.argv[1:])

    manifests = {}
    for path in sorted((release / "winget").glob("*.yaml")):
        try:
            document = yaml.safe_load(path.read_text(encoding="utf-8"))
        except yaml.YAMLError as error:
            check(False, f"{path.name} parses as YAML: {error}")
            continue
        kind = document.get("ManifestType", "?")
        schema = json.loads((schemas / f"manifest.{kind}.1.10.0.json").read_text(encoding="utf-8"))
        errors = [e.message for e in jsonschema.Draft7Validator(schema).iter_errors(document)]
        check(not errors, f"{path.name} ({kind}) validates against its schema {errors[:3]}")
        manifests[kind] = document
    check(sorted(manifests) == ["defaultLocale", "installer", "version"],
          f"one version, installer and defaultLocale manifest (found {sorted(manifests)})")
    if failures:
        return 1
    version, installer_m, locale = (manifests[k] for k in ("version", "installer", "defaultLocale"))
    check(len({(m["PackageIdentifier"], m["PackageVersion"]) for m in manifests.values()}) == 1,
          "all three name the same package and version")
    check(locale["PackageLocale"] == version["DefaultLocale"], "the default locale is the one named")

    digest = hashlib.sha256(installer.read_bytes()).hexdigest()
    entries = installer_m["Installers"]
    check(len(entries) == 1 and entries[0]["InstallerSha256"].lower() == digest,
          f"InstallerSha256 is {installer.name}'s digest {digest}")
    check(installer_m["InstallerType"] == "exe" and installer_m["Scope"] == "machine",
          "an exe installer for the whole machine")
    switches = installer_m["InstallerSwitches"]
    check(switches.get("Silent") == "/s" and switches.get("SilentWithProgress") == "/s",
          "silent (with progress too) is /s")
    check("<LOGPATH>" in switches.get("Log", "") and switches["Log"].startswith("-log="),
          "the log switch takes <LOGPATH>")
    check("<INSTALLPATH>" in switches.get("InstallLocation", "")
          and switches["InstallLocation"].startswith("-path="), "the folder switch takes <INSTALLPATH>")
    check(switches.get("Custom") == "/suppressmsgboxes", "no message box ever: /suppressmsgboxes")
    apps = [entry for e in entries for entry in e.get("AppsAndFeaturesEntries", [])]
    check(len(apps) == 1 and all(apps[0].get(k) for k in ("DisplayName", "Publisher", "DisplayVersion"))
          and apps[0]["DisplayVersion"] == installer_m["PackageVersion"],
          "the uninstall entry's DisplayName, Publisher and DisplayVersion (the package's version)")

    expected = {e["InstallerReturnCode"]: e["ReturnResponse"] for e in installer_m["ExpectedReturnCodes"]}
    success = set(installer_m.get("InstallerSuccessCodes") or [])
    listed = set(expected) | success
    documented = readme_exit_codes(readme)
    check(len(documented) >= 10, f"README's exit code table is found ({sorted(documented)})")
    for source, codes in (("README.md", documented), (outcome_h.name, header_exit_codes(outcome_h))):
        missing = sorted(codes - listed - {0})
        check(not missing, f"every exit code of {source} is in the manifest (missing: {missing})")
    check(expected.get(-1) == "installInProgress" and expected.get(7) == "diskFull"
          and expected.get(2) == "invalidParameter" and expected.get(3010) == "rebootRequiredToFinish",
          "another installer, a full disk, a refused folder and a restart have their responses")
    check(3010 in success, "3010 counts as success")

    summary = json.loads((release / "deployment.json").read_text(encoding="utf-8"))
    results = {c["code"]: c["result"] for c in summary["returnCodes"]}
    check(set(results) >= documented | listed, "the deployment summary has every code")
    check(set(results.values()) <= {"success", "retry", "failure"}
          and {c for c, r in results.items() if r == "success"} == success | {0},
          "each code is success, retry or failure; success exactly where the manifest says so")
    check(results.get(-1) == "retry", "another installer running: retry")
    check(summary["installerSha256"].lower() == digest
          and command_words(summary["installCommand"])[0] == installer.name
          and "/s" in command_words(summary["installCommand"]),
          "the install command runs this installer silently")
    words = command_words(summary["uninstallCommand"])
    check(words[0].endswith("\\Uninstall.exe") and words[1:] == ["/s"], "the uninstall command is silent")
    detection = summary["detection"]
    check(detection["valueName"] == "DisplayVersion" and detection["value"] == installer_m["PackageVersion"]
          and detection["key"].endswith("\\" + apps[0]["ProductCode"]),
          "detected by the uninstall entry's DisplayVersion")
    print(f"{len(failures)} failed check(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
