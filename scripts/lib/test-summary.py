#!/usr/bin/env python3
"""The end of scripts/test: where the time went, both builds' results per
Wine prefix, the tests whose outcome differs between the runs, and a last
line "N passed, N failed" over all runs. Exit code 0 only when every run ran
and nothing failed.

  test-summary.py RESULTS-DIR
RESULTS-DIR holds what scripts/test and build-tests.sh wrote:
  phases.tsv         a phase and its seconds per line, in order
  started            the run's start (seconds since the epoch)
  i686.not-run       why the i686 tests did not run (then the run fails)
  RUN.rc RUN.xml     per run (BUILD-PREFIX): ctest's exit code and JUnit file
  RUN.way            how it ran ("wine64", "32-bit Wine, emulated: ...")
  RUN.seconds RUN.prefix-seconds RUN.commands
                     its time, its prefix's time, each test's command line
The time of each test program goes to RESULTS-DIR/time-per-program.txt.
"""
import pathlib
import re
import sys
import time
import xml.etree.ElementTree as ElementTree


def read(path: pathlib.Path, default: str = "") -> str:
    return path.read_text(errors="replace").strip() if path.exists() else default


def seconds_of(path: pathlib.Path):
    try:
        return float(read(path))
    except ValueError:
        return None


def cases(xml_file: pathlib.Path) -> dict:
    """Test name -> (outcome, seconds), outcome "passed", "failed" or
    "skipped"."""
    found = {}
    if not xml_file.exists():
        return found
    for case in ElementTree.parse(xml_file).getroot().iter("testcase"):
        status = case.get("status", "")
        if case.find("failure") is not None or case.find("error") is not None:
            outcome = "failed"
        elif case.find("skipped") is not None or status in ("disabled", "notrun"):
            outcome = "skipped"
        else:
            outcome = "passed" if status in ("run", "passed", "") else "failed"
        try:
            seconds = float(case.get("time", "0"))
        except ValueError:
            seconds = 0.0
        found[case.get("name")] = (outcome, seconds)
    return found


def program_of(name: str, command: str) -> str:
    """The program a test ran: the Windows program it started, else its
    script; each release test is its own line (a whole release build)."""
    words = re.findall(r'"([^"]*)"', command)
    for index, word in enumerate(words):
        if word.lower().endswith(".exe"):
            return pathlib.PurePath(word).stem
        # The first word is the interpreter, never the script.
        if index > 0 and word.endswith((".sh", ".py")):
            return name if word.endswith("release-tests.sh") else pathlib.PurePath(word).name
    return pathlib.PurePath(words[0]).name if words else name.split(".")[0]


def program_times(results: pathlib.Path, run: str) -> list:
    """(program, tests, seconds) of one run, the slowest first."""
    commands = {}
    for line in read(results / f"{run}.commands").splitlines():
        name, _, command = line.partition("\t")
        commands[name] = command
    programs = {}
    for name, (_, seconds) in cases(results / f"{run}.xml").items():
        program = program_of(name, commands.get(name, ""))
        count, total = programs.get(program, (0, 0.0))
        programs[program] = (count + 1, total + seconds)
    return sorted(((p, c, s) for p, (c, s) in programs.items()), key=lambda row: -row[2])


def print_times(results: pathlib.Path, runs: list) -> None:
    """Each phase of scripts/test in order; under a phase of tests, each of
    its runs with its prefix's time and its slowest programs."""
    table = []  # (label, seconds, note)
    for line in read(results / "phases.tsv").splitlines():
        name, _, text = line.partition("\t")
        try:
            table.append((name, float(text), ""))
        except ValueError:
            continue
        if not name.startswith("tests:"):
            continue
        for run in runs:
            if "both" not in name and run.split("-")[0] not in name:
                continue
            total = seconds_of(results / f"{run}.seconds")
            if total is None:
                continue
            slowest = ", ".join(f"{p} {s:.0f}" for p, _, s in program_times(results, run)[:3])
            prefix = seconds_of(results / f"{run}.prefix-seconds") or 0.0
            table.append((f"  {run}", total, f"prefix {prefix:.0f}; slowest: {slowest}"))
    started = seconds_of(results / "started")
    if started is not None:
        whole = time.time() - started
        accounted = sum(s for label, s, _ in table if not label.startswith(" "))
        table.append(("other (network set-up, this summary)", max(whole - accounted, 0.0), ""))
        table.append(("total", whole, ""))
    if not table:
        return
    width = max(len(label) for label, _, _ in table)
    print("\n== Where the time went (seconds; each program: time-per-program.txt)")
    for label, seconds, note in table:
        print(f"  {label.ljust(width)}  {seconds:7.1f}" + (f"  {note}" if note else ""))
    with open(results / "time-per-program.txt", "w", encoding="utf-8") as out:
        for run in runs:
            for program, count, seconds in program_times(results, run):
                out.write(f"{run}\t{program}\t{count} tests\t{seconds:.1f}\n")


def main() -> int:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    results = pathlib.Path(sys.argv[1])
    # The test build first, then the shipped one.
    runs = sorted((p.stem for p in results.glob("*.rc")),
                  key=lambda r: (not r.startswith("x86_64"), r))
    not_run = read(results / "i686.not-run")
    print_times(results, runs)

    header = ("build", "prefix", "ran under", "tests", "passed", "failed", "skipped", "")
    rows, per_run = [], {}
    total_passed = total_failed = 0
    for run in runs:
        build, _, prefix = run.partition("-")
        code = read(results / f"{run}.rc")
        found = {name: outcome for name, (outcome, _) in cases(results / f"{run}.xml").items()}
        per_run[run] = found
        counts = [sum(1 for o in found.values() if o == kind) for kind in ("passed", "failed", "skipped")]
        note = ""
        if not found:
            # The run ended before ctest wrote anything: a failure of its own.
            counts[1] += 1
            note = "no results" + (f" (exit code {code})" if code.lstrip("-").isdigit() else f" ({code})")
        elif code != "0" and counts[1] == 0:
            counts[1] += 1
            note = f"exit code {code}"
        total_passed += counts[0]
        total_failed += counts[1]
        rows.append((build, prefix, read(results / f"{run}.way"), str(len(found)),
                     *map(str, counts), note))
    if not_run:
        total_failed += 1
        rows.append(("i686", "-", "not run", "0", "0", "1", "0", "see below"))
    if not rows:
        print("no test run left any results")
        total_failed = 1
    else:
        widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
        print("\n== Test results of both builds")
        for row in [header] + rows:
            print("  ".join(cell.ljust(widths[i]) if i < 3 else cell.rjust(widths[i])
                            for i, cell in enumerate(row[:-1])) + ("  " + row[-1] if row[-1] else ""))

    # Tests that ran in more than one run and did not end alike.
    names = sorted({name for found in per_run.values() for name in found})
    differing = []
    for name in names:
        seen = {run: found[name] for run, found in per_run.items() if name in found}
        if len(set(seen.values())) > 1:
            differing.append(f"  {name}: " + ", ".join(f"{r} {o}" for r, o in sorted(seen.items())))
    if differing:
        print("\nTests whose outcome differs between the runs:")
        print("\n".join(differing))
    if not_run:
        banner = "!" * 78
        print(f"\n{banner}\n!! THE i686 TESTS DID NOT RUN: {not_run}\n"
              f"!! The shipped build is untested here; ZMBR_BUILDS=x86_64 runs the x86_64 tests alone.\n"
              f"{banner}")
    print(f"\n{total_passed} passed, {total_failed} failed")
    return 0 if total_failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
