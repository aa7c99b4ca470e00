#!/usr/bin/env python3
"""Prints the results of the test runs side by side: one line per build and
Wine prefix (tests run, passed, failed, skipped), the tests whose outcome
differs between the runs, and a last line "N passed, N failed" over all runs.
Exit code 0 only when every run ran and nothing failed.

  test-summary.py RESULTS-DIR
RESULTS-DIR holds, per run, BUILD-PREFIX.rc (ctest's exit code),
BUILD-PREFIX.xml (ctest's JUnit file) and optionally BUILD-PREFIX.way (how
it ran, e.g. "wine64" or "32-bit Wine, VM").

Before the results it prints where the time of the run went, when the
folder holds the figures: phases.tsv (a phase and its seconds per line, from
scripts/test), started (the run's start, in seconds since the epoch), and per
run .seconds, .prefix-seconds and .commands (each test's name and command
line), with the tests' own times from the JUnit file.
"""
import pathlib
import re
import sys
import time
import xml.etree.ElementTree as ElementTree


def outcomes(xml_file: pathlib.Path) -> dict:
    """Test name -> "passed", "failed" or "skipped"."""
    result = {}
    for case in ElementTree.parse(xml_file).getroot().iter("testcase"):
        status = case.get("status", "")
        if case.find("failure") is not None or case.find("error") is not None:
            outcome = "failed"
        elif case.find("skipped") is not None or status in ("disabled", "notrun"):
            outcome = "skipped"
        elif status in ("run", "passed", ""):
            outcome = "passed"
        else:
            outcome = "failed"
        result[case.get("name")] = outcome
    return result


def test_times(xml_file: pathlib.Path) -> dict:
    """Test name -> seconds, from ctest's JUnit file."""
    times = {}
    for case in ElementTree.parse(xml_file).getroot().iter("testcase"):
        try:
            times[case.get("name")] = float(case.get("time", "0"))
        except ValueError:
            pass
    return times


def program_of(name: str, command: str) -> str:
    """The test program that a test ran: the Windows program it started, or
    else its script; each release test on its own line (they are whole
    release builds, not cases of one program)."""
    words = re.findall(r'"([^"]*)"', command)
    # The first program or script named decides: a script's arguments may
    # name programs that it only reads.
    for index, word in enumerate(words):
        if word.lower().endswith(".exe"):
            return pathlib.PurePath(word).stem
        # The first word is the interpreter, never the script.
        if index > 0 and word.endswith((".sh", ".py")):
            if pathlib.PurePath(word).name == "release-tests.sh":
                return name
            return pathlib.PurePath(word).name
    if words:
        return pathlib.PurePath(words[0]).name
    # No command known (a run without .commands): the name's first part.
    return name.split(".")[0]


def read_seconds(path: pathlib.Path):
    try:
        return float(path.read_text().strip())
    except (OSError, ValueError):
        return None


def run_phases(results: pathlib.Path, run: str) -> list:
    """(label, seconds) of one run: the prefix, each program, and what is
    left (CTest, and the test discovery that runs each program once to list
    its tests)."""
    rows = []
    total = read_seconds(results / f"{run}.seconds")
    prefix = read_seconds(results / f"{run}.prefix-seconds")
    if prefix is not None:
        rows.append(("Wine prefix, display and server", prefix))
    xml_file = results / f"{run}.xml"
    times = test_times(xml_file) if xml_file.exists() else {}
    commands = {}
    commands_file = results / f"{run}.commands"
    if commands_file.exists():
        for line in commands_file.read_text(errors="replace").splitlines():
            name, _, command = line.partition("\t")
            commands[name] = command
    programs = {}
    for name, seconds in times.items():
        program = program_of(name, commands.get(name, ""))
        count, sum_seconds = programs.get(program, (0, 0.0))
        programs[program] = (count + 1, sum_seconds + seconds)
    for program, (count, seconds) in sorted(programs.items(), key=lambda p: -p[1][1]):
        if count == 1 and program.startswith("release."):
            label = program
        else:
            label = f"{program} ({count} test{'' if count == 1 else 's'})"
        rows.append((label, seconds))
    if total is not None:
        left = total - sum(seconds for _, seconds in rows)
        rows.append(("test discovery and CTest itself", max(left, 0.0)))
    return total, rows


def print_phases(results: pathlib.Path, runs: list) -> None:
    """The table of where the time went, when scripts/test left its figures:
    its phases in order, each test run with its programs (the runs of the
    virtual machine inside its line), the rest, and the total."""
    phases_file = results / "phases.tsv"
    if not phases_file.exists():
        return
    # A phase with "start" for its seconds opens a group that the line with
    # its seconds closes: what ran side by side.
    phases = []  # (name, seconds, group)
    group = None
    for line in phases_file.read_text().splitlines():
        name, _, seconds = line.partition("\t")
        if seconds == "start":
            group = name
            continue
        try:
            value = float(seconds)
        except ValueError:
            continue
        if name == group:
            phases.append((name, value, None))
            group = None
        else:
            phases.append((name, value, group))

    def way(run):
        path = results / f"{run}.way"
        return path.read_text() if path.exists() else ""

    native, in_vm = [], []
    # In the order they ran.
    for run in sorted(runs, key=lambda r: (results / f"{r}.seconds").stat().st_mtime
                      if (results / f"{r}.seconds").exists() else 0):
        total, rows = run_phases(results, run)
        if total is None:
            continue
        target = in_vm if "VM" in way(run) else native
        target.append((total, [(0, f"tests {run}", total)] + [(1, label, s) for label, s in rows]))

    vm_seconds = next((seconds for name, seconds, _ in phases if name == "virtual machine"), None)
    vm_block = []
    if vm_seconds is not None:
        vm_block.append((0, "virtual machine", vm_seconds))
        for _, block in in_vm:
            vm_block.extend((depth + 1, label, s) for depth, label, s in block)
        totals = [total for total, _ in in_vm]
        # Each prefix runs in a machine of its own, one after the other, or
        # side by side: then what the slowest run leaves of the phase is the
        # machines' own time.
        if (results / "vm.side-by-side").exists():
            label = f"the {len(totals)} machines side by side: their start, templates, results"
            rest = vm_seconds - max(totals, default=0.0)
        else:
            label = "machines' start, prefix templates, copying results"
            rest = vm_seconds - sum(totals)
        vm_block.append((1, label, max(rest, 0.0)))
    native_block = [row for _, block in native for row in block]

    table = []  # (depth, label, seconds)
    groups = {name for name, _, group in phases if group is None} & {g for _, _, g in phases if g}
    for name, seconds, group in phases:
        if name in groups:
            # What ran at the same time: inside the line of the time it took
            # together, the x86_64 tests (which came after the phases of the
            # group) and the machine.
            members = [(0, n, s) for n, s, g in phases if g == name and n != "virtual machine"]
            if any(g == name for n, _, g in phases if n == "virtual machine"):
                members += native_block + vm_block
            else:
                members += native_block
            native_block = []
            table.append((0, name, seconds))
            table.extend((depth + 1, label, s) for depth, label, s in members)
        elif group is not None:
            continue
        elif name == "virtual machine":
            # The test runs here came before the machine.
            table.extend(native_block + vm_block)
            native_block = []
        else:
            table.append((0, name, seconds))
    table.extend(native_block)
    started = read_seconds(results / "started")
    if started is not None:
        whole = time.time() - started
        accounted = sum(seconds for depth, _, seconds in table if depth == 0)
        table.append((0, "other (entering the tests' own network, this summary)", max(whole - accounted, 0.0)))
        table.append((0, "total", whole))
    width = max(len("  " * depth + label) for depth, label, _ in table)
    print()
    print("== Where the time went (seconds)")
    for depth, label, seconds in table:
        print(f"  {('  ' * depth + label).ljust(width)}  {seconds:8.1f}")


def main() -> int:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    results = pathlib.Path(sys.argv[1])
    # The test build first, then the shipped one.
    runs = sorted((p.stem for p in results.glob("*.rc")), key=lambda r: (not r.startswith("x86_64"), r))
    if not runs:
        print("no test run left any results")
        print("0 passed, 1 failed")
        return 1

    print_phases(results, runs)

    rows = []
    per_run = {}
    total_passed = total_failed = 0
    all_ok = True
    for run in runs:
        build, _, prefix = run.partition("-")
        code = (results / f"{run}.rc").read_text().strip()
        way_file = results / f"{run}.way"
        way = way_file.read_text().strip() if way_file.exists() else ""
        xml_file = results / f"{run}.xml"
        if xml_file.exists():
            found = outcomes(xml_file)
        else:
            found = {}
        per_run[run] = found
        passed = sum(1 for o in found.values() if o == "passed")
        failed = sum(1 for o in found.values() if o == "failed")
        skipped = sum(1 for o in found.values() if o == "skipped")
        note = ""
        if not found:
            # The run ended before ctest wrote anything: a failure of its own.
            failed += 1
            note = "no results" + (f" (exit code {code})" if code.isdigit() else "")
        elif code != "0" and failed == 0:
            failed += 1
            note = f"exit code {code}"
        all_ok = all_ok and code == "0" and failed == 0
        total_passed += passed
        total_failed += failed
        rows.append((build, prefix, way, str(len(found)), str(passed), str(failed), str(skipped), note))

    header = ("build", "prefix", "ran under", "tests", "passed", "failed", "skipped", "")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    print()
    print("== Test results of both builds")
    for row in [header] + rows:
        print("  ".join(cell.ljust(widths[i]) if i < 3 else cell.rjust(widths[i])
                        for i, cell in enumerate(row[:-1])) + ("  " + row[-1] if row[-1] else ""))

    # Tests that ran in more than one run and did not end alike.
    names = sorted({name for found in per_run.values() for name in found})
    differing = []
    for name in names:
        seen = {run: found[name] for run, found in per_run.items() if name in found}
        if len(seen) > 1 and len(set(seen.values())) > 1:
            differing.append((name, seen))
    if differing:
        print()
        print("Tests whose outcome differs between the runs:")
        for name, seen in differing:
            print(f"  {name}: " + ", ".join(f"{run} {o}" for run, o in sorted(seen.items())))
    print()
    print(f"{total_passed} passed, {total_failed} failed")
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
