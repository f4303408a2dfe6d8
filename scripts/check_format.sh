#!/usr/bin/env bash
# Checks that the C and C++ files under src/, tests/ and bench/ are as clang-format (with the
# .clang-format at the root) writes them; names each file that is not and exits 1, 0 otherwise.
#   scripts/check_format.sh          check
#   scripts/check_format.sh --fix    reformat those files in place
# The files are the ones git knows or would add (ignored ones left out), or every such file when
# the sources are not a git checkout. Run from the test command before anything is built. Other
# versions of clang-format may lay out a few constructs differently: the reference is Debian's
# (the clang-format package of scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
format="${CLANG_FORMAT:-clang-format}"
command -v "$format" >/dev/null ||
  { echo "$format is not installed (Debian package clang-format)" >&2; exit 1; }
pattern='\.(c|cc|cpp|h|hpp|inc)$'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- src tests bench |
    grep -E "$pattern" | while read -r f; do [ -f "$f" ] && echo "$f"; done)
else
  mapfile -t files < <(find src tests bench -type f | grep -E "$pattern" | sort)
fi
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
# One clang-format per file, as many at a time as there are processors: the names of the files
# that differ.
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" sh -c '"$0" --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' \
    "$format" | sort)
[ ${#bad[@]} -eq 0 ] && exit 0
echo "Not formatted as clang-format writes them (${#bad[@]} of ${#files[@]} files):"
printf '  %s\n' "${bad[@]}"
echo "Run: scripts/check_format.sh --fix   (or clang-format -i FILE...)"
exit 1
