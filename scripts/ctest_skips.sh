#!/usr/bin/env bash
# Lists the tests the last ctest run in BUILD_DIR skipped, each with why (the first line of its
# skip message), and fails when one was skipped for anything but a property of the machine
# ("not on this machine: ..."): in the full test run every oracle is installed, so a missing one
# is a fault of the setup, not a reason to pass over a test.
#   scripts/ctest_skips.sh BUILD_DIR            strict: exit 1 on such a skip
#   scripts/ctest_skips.sh BUILD_DIR --report   list only
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
mode="${2:-strict}"
[ -f "$log" ] || { echo "no ctest log in $1" >&2; exit 1; }
# One "name<TAB>reason" line per skipped test. Google Test prints "<file>:<line>: Skipped" with
# the message on the next line; the tests registered by CMake print "missing oracle: ..."; a
# suite whose set-up found an oracle missing has its tests skipped by Google Test, with the
# reason in the message of the set-up's exception.
skips="$(awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = $3; reason = ""; take = 0; next }
  take == 1 { if (reason == "") reason = $0; take = 0; next }
  /: Skipped$/ { take = 1; next }
  reason == "" && match($0, /(missing oracle|not on this machine): .*/) {
    reason = substr($0, RSTART); sub(/" thrown in .*/, "", reason); next
  }
  /^Skip regular expression found in output/ { printf "%s\t%s\n", name, reason }
' "$log")"
[ -n "$skips" ] || exit 0
echo "Skipped tests ($(printf '%s\n' "$skips" | wc -l)):"
printf '%s\n' "$skips" | sort | awk -F '\t' '{ printf "  %s: %s\n", $1, ($2 == "" ? "(no reason given)" : $2) }'
if [ "$mode" != "--report" ] &&
   printf '%s\n' "$skips" | awk -F '\t' '$2 !~ /^not on this machine: /' | grep -q .; then
  echo "error: tests were skipped for something other than a property of this machine" >&2
  exit 1
fi
