#!/usr/bin/env bash
# After a test run (make test): the independent peers the tests found missing,
# from their "Missing peer:" lines in ctest's log (tests/test_support/peers.h),
# so that a developer's run says what it skipped and what to install. Under
# CI (the environment variable CI) those tests have failed instead.
# Usage: scripts/missing_peers.sh [ctest log, default Testing/Temporary/LastTest.log]
set -uo pipefail
log="${1:-Testing/Temporary/LastTest.log}"
[ -f "$log" ] || exit 0
found=$(grep -o 'Missing peer: .*' "$log" | sed 's/^Missing peer: //; s/: the check that needs it is passed over$//' |
        LC_ALL=C sort | uniq -c | LC_ALL=C sort -rn)
[ -z "$found" ] && exit 0
echo "Tests skipped (or checks passed over) for want of a peer; CI fails on them:"
echo "$found" | sed 's/^ *\([0-9]*\) /  \1 x /'
