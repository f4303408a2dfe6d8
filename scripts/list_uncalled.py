#!/usr/bin/env python3
"""Lists the public member functions and free functions declared in src/**/*.h that nothing in
src/ calls: no use of the name anywhere in src/ outside declarations, definitions and the
function's own body. Names in scripts/list_uncalled_allow.txt (one "NAME REASON" a line; NAME
is Class::Member or a free function) are left out. A heuristic over identifiers: a name that
another function shares counts as called.
    scripts/list_uncalled.py [--tests] [FOLDER...]
FOLDERs limit the headers looked at (default all of src/); --tests also says, for each name,
whether tests/ or bench/ use it. Prints one "header:line  Name  [tests]" a row and the count
last; exits 0.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_scopes import KEYWORDS_BEFORE_PAREN, read_scopes  # noqa: E402

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IDENT = re.compile(r"~?\b[A-Za-z_]\w*\b")
NOT_NAMES = KEYWORDS_BEFORE_PAREN | {"TESSARY_DECLARE_ERROR", "operator", "explicit",
                                     "const", "constexpr", "virtual", "static", "inline"}


def files(folder, endings):
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith(endings):
                yield os.path.join(root, name)


def access_at(source, pos):
    """The class around pos and whether pos is public in it; ("", True) at namespace level."""
    best = None
    for name, kind, open_pos, close in source.classes:
        if open_pos < pos < close and (best is None or open_pos > best[2]):
            best = (name, kind, open_pos, close)
    if best is None:
        return "", True
    name, kind, open_pos, close = best
    public = kind != "class"
    for m in re.finditer(r"\b(public|private|protected)\s*:", source.text[open_pos:pos]):
        public = m.group(1) == "public"
    return name, public


def declarations(source):
    """(name, Class::name, line) of each public function declared outside function bodies."""
    text = source.text
    found = []
    for m in re.finditer(r"(~?\b[A-Za-z_]\w*)\s*\(", text):
        name, pos = m.group(1), m.start(1)
        if name in NOT_NAMES or name.startswith("~") or name.isupper():
            continue
        if source.function_at(pos) is not None:
            continue
        # A declaration starts a statement: what comes before the name on its line is a type.
        line_start = text.rfind("\n", 0, pos) + 1
        before = text[line_start:pos]
        if re.search(r"[=(,]|\breturn\b", before) or before.strip().endswith("::"):
            continue
        if not before.strip() and not re.match(r"\s*(operator|$)", before):
            # A name alone on its line is a call continued from the line before, or a
            # constructor; only members with a type in front count.
            prev = text[:line_start].rstrip()
            if not prev or prev[-1] not in ">&*" and not re.search(r"\w$", prev):
                continue
        cls, public = access_at(source, pos)
        if not public or name == cls:
            continue
        found.append((name, f"{cls}::{name}" if cls else name, source.line_of(pos)))
    return found


def used_names(source):
    """How often each identifier is used: inside a function body other than one of its own, or
    outside bodies where it is not being declared."""
    counts = {}
    bodies = sorted(source.functions, key=lambda f: f.body)
    open_bodies, next_body = [], 0
    for m in IDENT.finditer(source.text):
        pos = m.start()
        while next_body < len(bodies) and bodies[next_body].body < pos:
            open_bodies.append(bodies[next_body])
            next_body += 1
        open_bodies = [f for f in open_bodies if f.end > pos]
        name = m.group()
        if not open_bodies:
            # Outside bodies a name followed by its parameter list is declared or defined
            # there; anywhere else (a default argument, a table) it is used.
            if re.match(r"\s*[(<]", source.text[m.end():m.end() + 80]):
                continue
            counts[name] = counts.get(name, 0) + 1
            continue
        if any(f.name == name for f in open_bodies):
            continue
        counts[name] = counts.get(name, 0) + 1
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tests", action="store_true")
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    allowed = set()
    allow_file = os.path.join(HERE, "scripts", "list_uncalled_allow.txt")
    if os.path.exists(allow_file):
        for line in open(allow_file, encoding="utf-8"):
            line = line.split("#", 1)[0].strip()
            if line:
                allowed.add(line.split()[0])
    src = [read_scopes(p) for p in files(os.path.join(HERE, "src"), (".h", ".cpp"))]
    used = set()
    for source in src:
        used.update(used_names(source))
    others = []
    if args.tests:
        others = [read_scopes(p) for d in ("tests", "bench")
                  for p in files(os.path.join(HERE, d), (".h", ".cpp"))]
    folders = [os.path.abspath(f) for f in args.folders] or [os.path.join(HERE, "src")]
    rows = []
    for source in src:
        if not source.path.endswith(".h") or not any(
                source.path.startswith(f + os.sep) or source.path == f for f in folders):
            continue
        seen = set()
        for name, qualified, line in declarations(source):
            if qualified in seen or qualified in allowed or name in allowed:
                continue
            seen.add(qualified)
            if name in used:
                continue
            pattern = re.compile(r"\b" + re.escape(name) + r"\b")
            tested = any(pattern.search(s.text) for s in others)
            rows.append((os.path.relpath(source.path, HERE), line, qualified, tested))
    for path, line, qualified, tested in rows:
        print(f"{path}:{line}  {qualified}" + ("  [tests]" if tested else ""))
    print(f"{len(rows)} public functions without a caller in src/")


if __name__ == "__main__":
    main()
