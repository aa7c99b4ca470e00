#!/usr/bin/env python3
"""test_summary_test.py SUMMARY_SCRIPT

scripts/lib/test-summary.py on small results folders, as scripts/test leaves
them:
- every run passed: exit code 0 and "N passed, 0 failed";
- a failed test, a run that left no results, a run whose CTest failed
  without a failed test: each makes the run fail;
- the i686 tests did not run (a kernel that can neither run 32-bit code nor
  give the emulator to the tests alone): the run fails, the results table
  says so, and a framed line with the reason comes before the last line.
"""
import pathlib
import subprocess
import sys
import tempfile

PASSED = '<testcase name="{name}" status="run" time="1.5"/>'
FAILED = '<testcase name="{name}" status="fail" time="2"><failure message="x"/></testcase>'


def junit(*cases: str) -> str:
    return f'<?xml version="1.0"?><testsuite tests="{len(cases)}">{"".join(cases)}</testsuite>'


def summary(script: str, runs: dict, not_run: str = "") -> tuple:
    """Exit code and output for RUN -> (rc, JUnit text or None)."""
    with tempfile.TemporaryDirectory() as folder:
        results = pathlib.Path(folder)
        (results / "phases.tsv").write_text("build: i686\t10.0\ntests: both builds side by side\t20.0\n")
        for run, (code, xml) in runs.items():
            (results / f"{run}.rc").write_text(code)
            (results / f"{run}.seconds").write_text("19.0")
            if xml is not None:
                (results / f"{run}.xml").write_text(xml)
        if not_run:
            (results / "i686.not-run").write_text(not_run + "\n")
        done = subprocess.run([sys.executable, script, str(results)], capture_output=True, text=True)
        return done.returncode, done.stdout


def main() -> int:
    script = sys.argv[1]
    good = junit(PASSED.format(name="a.One"), PASSED.format(name="a.Two"))
    problems = []

    def expect(what: str, result: tuple, code: int, *texts: str) -> None:
        status, output = result
        missing = [t for t in texts if t not in output]
        if status != code or missing:
            problems.append(f"{what}: exit code {status} (expected {code}), missing {missing}\n{output}")

    expect("all passed", summary(script, {"x86_64-win64": ("0", good), "i686-win64": ("0", good)}),
           0, "4 passed, 0 failed", "x86_64-win64", "i686-win64")
    cases = [
        ("a failed test", {"x86_64-win64": ("8", junit(PASSED.format(name="a.One"),
                                                        FAILED.format(name="a.Two")))}, "1 passed, 1 failed"),
        ("no results", {"x86_64-win64": ("0", good), "i686-win32": ("no results", None)},
         "2 passed, 1 failed"),
        ("ctest failed, no test did", {"x86_64-win64": ("8", good)}, "2 passed, 1 failed"),
    ]
    for what, runs, line in cases:
        expect(what, summary(script, runs), 1, line)
    reason = "this kernel runs no 32-bit code, and the emulator cannot serve"
    status, output = summary(script, {"x86_64-win64": ("0", good)}, not_run=reason)
    expect("i686 not run", (status, output), 1, "not run", f"THE i686 TESTS DID NOT RUN: {reason}",
           "2 passed, 1 failed")
    lines = output.strip().splitlines()
    if len(lines) < 3 or "DID NOT RUN" not in "".join(lines[-6:-1]):
        problems.append("i686 not run: the framed line is not just before the last line\n" + output)
    for problem in problems:
        print(problem)
    print(f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
