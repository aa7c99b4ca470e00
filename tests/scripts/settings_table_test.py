#!/usr/bin/env python3
"""settings_table_test.py REPOSITORY

README.md's table of settings ("| Setting | Default | What it changes |")
lists exactly the ZMBR_* names that the project's scripts read from the
environment: the shell and Python files of scripts/, bench/ and tests/.
A name counts as read from the environment when a script
- expands it with a fallback or a test (${ZMBR_X:-...}, ${ZMBR_X-},
  ${ZMBR_X:+...}, ${ZMBR_X:=...}, ${ZMBR_X:?...}),
- asks Python's os.environ or os.getenv for it, or
- expands it at all ($ZMBR_X, ${ZMBR_X}) while no script assigns it
  (ZMBR_ROOT, which env.sh computes, is no setting).
Each row names a default and what the setting changes. The scanner is
first run on a small planted tree, so that it is known to find each kind.
"""
import pathlib
import re
import sys
import tempfile

NAME = r"ZMBR_[A-Z0-9_]+"
THIS = pathlib.Path(__file__).name
WITH_FALLBACK = re.compile(r"\$\{(" + NAME + r"):?[-+=?]")
EXPANDED = re.compile(r"\$\{?(" + NAME + r")\b")
ASSIGNED = re.compile(r"(?:^|[\s;(&|])(?:export\s+|local\s+|declare\s+(?:-\w+\s+)*)?(" + NAME + r")(?:\+)?=")
PYTHON_READ = re.compile(r"(?:environ\.get\(|environ\[|getenv\(|environ\.setdefault\()\s*[\"'](" + NAME + r")[\"']"
                         r"|[\"'](" + NAME + r")[\"']\s+in\s+os\.environ")


def scripts(root: pathlib.Path) -> list:
    """The shell and Python files of scripts/, bench/ and tests/."""
    found = []
    for top in ("scripts", "bench", "tests"):
        for path in sorted((root / top).rglob("*")):
            # This file's planted names are no settings.
            if not path.is_file() or "node_modules" in path.parts or path.name == THIS:
                continue
            if path.suffix in (".sh", ".py"):
                found.append(path)
            elif not path.suffix:
                try:
                    first = path.open("rb").readline()
                except OSError:
                    continue
                if first.startswith(b"#!") and (b"bash" in first or b"python" in first or b"sh" in first):
                    found.append(path)
    return found


def names_read(files: list) -> dict:
    """Name -> the first file that reads it from the environment."""
    fallback, expanded, assigned, python = {}, {}, set(), {}
    for path in files:
        text = path.read_text(encoding="utf-8", errors="replace")
        if path.suffix == ".py" or text.startswith("#!/usr/bin/env python") or text.startswith("#!/usr/bin/python"):
            for match in PYTHON_READ.finditer(text):
                python.setdefault(match.group(1) or match.group(2), path)
            continue
        # What follows a comment sign on a line is no code.
        code = "\n".join(re.sub(r"(^|\s)#.*", "", line) for line in text.splitlines())
        for match in WITH_FALLBACK.finditer(code):
            fallback.setdefault(match.group(1), path)
        for match in EXPANDED.finditer(code):
            expanded.setdefault(match.group(1), path)
        assigned.update(match.group(1) for match in ASSIGNED.finditer(code))
    read = {**fallback, **python}
    for name, path in expanded.items():
        if name not in assigned:
            read.setdefault(name, path)
    return read


def table(readme: pathlib.Path) -> dict:
    """Name -> (default, what it changes) of the settings table."""
    rows, inside = {}, False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("| Setting | Default | What it changes |"):
            inside = True
        elif inside and line.startswith("|"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            found = re.fullmatch(r"`(" + NAME + r")`", cells[0])
            if found:
                rows[found.group(1)] = tuple(cells[1:3])
        elif inside:
            break
    return rows


def planted() -> list:
    """The scanner on a tree of one kind each: what it misses."""
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "scripts" / "lib").mkdir(parents=True)
        (root / "scripts" / "run").write_text(
            "#!/usr/bin/env bash\n"
            'out=${ZMBR_A_FALLBACK:-out}\n'
            '[ "${ZMBR_A_TEST:+set}" = set ]\n'
            'echo "$ZMBR_A_BARE"\n'
            'ZMBR_INTERNAL=/x; echo "$ZMBR_INTERNAL"\n'
            '# ${ZMBR_IN_A_COMMENT:-x}\n')
        (root / "scripts" / "lib" / "tool.py").write_text(
            'import os\nos.environ.get("ZMBR_A_PYTHON")\nif "ZMBR_A_MEMBER" in os.environ: pass\n')
        found = set(names_read(scripts(root)))
        expected = {"ZMBR_A_FALLBACK", "ZMBR_A_TEST", "ZMBR_A_BARE", "ZMBR_A_PYTHON", "ZMBR_A_MEMBER"}
        if found != expected:
            problems.append(f"planted tree: found {sorted(found)}, expected {sorted(expected)}")
    return problems


def main() -> int:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = pathlib.Path(sys.argv[1])
    problems = planted()
    read = names_read(scripts(root))
    listed = table(root / "README.md")
    if not listed:
        problems.append("README.md has no table beginning '| Setting | Default | What it changes |'")
    for name in sorted(set(read) - set(listed)):
        problems.append(f"{name} is read by {read[name].relative_to(root)} but not in README.md's table")
    for name in sorted(set(listed) - set(read)):
        problems.append(f"{name} is in README.md's table but no script reads it")
    for name, cells in sorted(listed.items()):
        if len(cells) < 2 or not all(cells):
            problems.append(f"{name}: the table gives no default or no effect")
    for problem in problems:
        print(problem)
    print(f"{len(read)} settings read, {len(listed)} in the table, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
