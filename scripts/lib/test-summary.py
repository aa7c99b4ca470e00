#!/usr/bin/env python3
"""Prints the results of the test runs side by side: one line per build and
Wine prefix (tests run, passed, failed, skipped), the tests whose outcome
differs between the runs, and a last line "N passed, N failed" over all runs.
Exit code 0 only when every run ran and nothing failed.

  test-summary.py RESULTS-DIR
RESULTS-DIR holds, per run, BUILD-PREFIX.rc (ctest's exit code),
BUILD-PREFIX.xml (ctest's JUnit file) and optionally BUILD-PREFIX.way (how
it ran, e.g. "wine64" or "virtual machine").
"""
import pathlib
import sys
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
