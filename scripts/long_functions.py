#!/usr/bin/env python3
"""Lists the functions under src/ (or the folders given) longer than a limit, longest first:
    scripts/long_functions.py [--limit 60] [FOLDER...]
A function's length runs from the first line of its signature to its closing brace; lambdas and
local classes count toward the function around them. Prints "N functions over LIMIT lines"
last; always exits 0 (a list to read, not a gate).
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_scopes import read_scopes  # noqa: E402


def sources(folders):
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if name.endswith((".cpp", ".h", ".c")):
                    yield os.path.join(root, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit", type=int, default=60)
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folders = args.folders or [os.path.join(here, "src")]
    found = []
    for path in sources(folders):
        source = read_scopes(path)
        for f in source.functions:
            if source.function_at(f.body) is not None:
                continue  # a function inside another (a local class's member)
            lines = source.line_of(f.end) - source.line_of(f.start) + 1
            if lines > args.limit:
                found.append((lines, os.path.relpath(path, here), source.line_of(f.start),
                              f.qualified))
    for lines, path, line, name in sorted(found, key=lambda r: (-r[0], r[1], r[2])):
        print(f"{lines:5d}  {path}:{line}  {name}")
    print(f"{len(found)} functions over {args.limit} lines")


if __name__ == "__main__":
    main()
