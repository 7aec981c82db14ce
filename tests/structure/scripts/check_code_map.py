#!/usr/bin/python3
"""Compares docs/code-map.md with the files git tracks.

Every tracked file under src/, tests/, bench/, examples/ and scripts/ must be named by an
entry of the code map, and every entry must name at least one tracked file. An entry is a
bullet line; the paths are the back-quoted words before its dash. Under a "## src/" or
"## tests/" heading, entries are written relative to that folder ("platform/sync.h" is
"src/platform/sync.h"); elsewhere they are written from the top of the tree. An entry may
use the wildcards "*" and "?" ("bench/*/CMakeLists.txt") or a placeholder
("tests/corpus/<name>/"), which stands for any one name; a trailing "/" names a whole
folder ("tests/corpus/"). Prints what disagrees and exits 1, or exits 0.

Usage: check_code_map.py [SOURCE_DIR]
"""
import fnmatch
import os
import re
import subprocess
import sys

CHECKED_FOLDERS = ("src/", "tests/", "bench/", "examples/", "scripts/")
# What a back-quoted word must look like to be read as a path: a folder part or a file name
# with an extension (so `TThread` or `--list` are not taken for files).
PATH_WORD = re.compile(r"^[\w.*?/<>-]+$")


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                         capture_output=True).stdout.decode()
    return [p for p in out.split("\0") if p]


def looks_like_path(word):
    if not PATH_WORD.match(word):
        return False
    return "/" in word or re.search(r"\.[A-Za-z0-9]+$", word) is not None


def map_entries(text):
    """(line number, path pattern) for every path an entry names."""
    entries = []
    base = ""
    for number, line in enumerate(text.splitlines(), 1):
        heading = re.match(r"^(#{2,3}) (\S+)", line)
        if heading:
            folder = heading.group(2)
            if heading.group(1) == "##":
                base = folder if folder in ("src/", "tests/") else ""
            continue
        if not line.startswith("- "):
            continue
        # The names stand before the dash that starts the description.
        names = re.split(r" \u2014 | -- ", line[2:], maxsplit=1)[0]
        for word in re.findall(r"`([^`]+)`", names):
            if not looks_like_path(word):
                continue
            if base and not word.startswith(base):
                word = base + word
            entries.append((number, word))
    return entries


def matches(pattern, path):
    # "<name>" stands for one name, as "*" does.
    pattern = re.sub(r"<[^>/]+>", "*", pattern)
    if pattern.endswith("/"):
        pattern += "*"
    return fnmatch.fnmatchcase(path, pattern)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    with open(os.path.join(root, "docs", "code-map.md"), encoding="utf-8") as f:
        entries = map_entries(f.read())
    files = tracked_files(root)
    problems = []
    for path in (p for p in files if p.startswith(CHECKED_FOLDERS)):
        if not any(matches(pattern, path) for _, pattern in entries):
            problems.append(f"{path}: tracked but missing from docs/code-map.md")
    seen = {}
    for number, pattern in entries:
        if pattern in seen:
            problems.append(f"docs/code-map.md:{number}: {pattern} is listed twice "
                            f"(first on line {seen[pattern]})")
        seen.setdefault(pattern, number)
        if not any(matches(pattern, path) for path in files):
            problems.append(f"docs/code-map.md:{number}: {pattern} names no file")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} disagreement(s) between docs/code-map.md and the tracked files")
        return 1
    print("docs/code-map.md agrees with the tracked files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
