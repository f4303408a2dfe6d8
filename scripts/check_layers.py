#!/usr/bin/env python3
"""Checks that no source file includes a header of a higher layer.

The layers, lowest first, are util, platform, net, asn1, crypto, pki, cms, tsp, authenticode, cli:
a file under src/<layer>/ may include headers of its own layer and of the layers before it.
Includes are written from src/ ("crypto/hash/sha256.h"); a quoted include that climbs out of
its folder ("../") is refused too, since it would hide the layer it reaches.

Usage: check_layers.py [SRC_DIR]   (default: the src/ folder beside this script's folder)
Prints one line per offending include and exits 1 if there is any, 0 otherwise.
"""
import pathlib
import re
import sys

LAYERS = ["util", "platform", "net", "asn1", "crypto", "pki", "cms", "tsp", "authenticode", "cli"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}


def layer_of(relative: pathlib.PurePosixPath):
    first = relative.parts[0] if relative.parts else ""
    return first if first in LAYERS else None


def check(src_dir: pathlib.Path):
    problems = []
    for path in sorted(src_dir.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = pathlib.PurePosixPath(path.relative_to(src_dir).as_posix())
        own = layer_of(relative)
        if own is None:
            problems.append(f"{relative}: outside every layer folder")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target.startswith("../") or "/../" in target:
                problems.append(f"{relative}:{number}: includes \"{target}\" through ..")
                continue
            reached = layer_of(pathlib.PurePosixPath(target))
            if reached is None:
                # A header of the same folder, named without its path.
                continue
            if LAYERS.index(reached) > LAYERS.index(own):
                problems.append(
                    f"{relative}:{number}: {own} includes \"{target}\" of the higher layer {reached}")
    return problems


def main(argv):
    if len(argv) > 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    src_dir = pathlib.Path(argv[1]) if len(argv) == 2 else \
        pathlib.Path(__file__).resolve().parent.parent / "src"
    if not src_dir.is_dir():
        print(f"no such folder: {src_dir}", file=sys.stderr)
        return 2
    problems = check(src_dir)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer order {' -> '.join(LAYERS)}: {len(problems)} offending include(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
