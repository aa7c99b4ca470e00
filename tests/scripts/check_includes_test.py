#!/usr/bin/env python3
"""scripts/check-includes against a small tree with the repository's own rules.

Each planted include breaks one rule that the layers rely on; the check must
name every one of them and pass the tree once they are gone.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-includes"

# (file, included name as written, how the check reports it)
PLANTED = [
    ("uninstaller/Planted.cpp", "startup/ZMBRClientInstaller.h", "startup/ZMBRClientInstaller.h"),
    ("tools/planted/Planted.cpp", "tests/support/TestSupport.h", "tests/support/TestSupport.h"),
    ("tests/startup/PlantedTest.cpp", "tests/engine/Fixture.h", "tests/engine/Fixture.h"),
    ("bench/planted.cpp", "tests/support/ReportTestSupport.h", "tests/support/ReportTestSupport.h"),
    # A resource script's name resolves as windres resolves it: resources/.
    ("uninstaller/resources/planted.rc", "subsystems.rc", "resources/subsystems.rc"),
]
# Allowed includes of the same folders: they must not be reported.
ALLOWED = [
    ("uninstaller/Allowed.cpp", "engine/InstallLog.h"),
    ("tests/startup/AllowedTest.cpp", "tests/support/TestSupport.h"),
    ("tests/engine/AllowedTest.cpp", "tests/engine/Fixture.h"),
    ("uninstaller/resources/allowed.rc", "zmbr_settings.h"),
]


class CheckIncludes(unittest.TestCase):
    def setUp(self):
        self.tree = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tree)
        for rules in ROOT.glob("**/include-rules"):
            if "out" in rules.relative_to(ROOT).parts:
                continue
            target = self.tree / rules.relative_to(ROOT)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(rules, target)
        self.write("resources/subsystems.rc", "")
        for path, name in ALLOWED:
            self.write(path, f'#include "{name}"\n')

    def write(self, path, text):
        target = self.tree / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text, encoding="utf-8")

    def run_check(self):
        return subprocess.run([sys.executable, str(CHECK), str(self.tree)],
                              capture_output=True, text=True)

    def test_every_planted_include_is_named_and_nothing_else(self):
        for path, name, _ in PLANTED:
            self.write(path, f'// planted\n#include "{name}"\n')
        result = self.run_check()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        reported = [line for line in result.stdout.splitlines() if " may not include " in line]
        self.assertEqual(len(reported), len(PLANTED), result.stdout)
        for path, _, shown in PLANTED:
            self.assertTrue(any(line.startswith(f"{path}:2: ") and f'"{shown}"' in line
                                for line in reported), f"{path} not reported:\n{result.stdout}")

    def test_the_allowed_includes_pass(self):
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("0 include(s) against the rules", result.stdout)


if __name__ == "__main__":
    unittest.main()
