#!/usr/bin/env bash
# Runs a test command (make test runs ctest through it) and fails when the run
# left status areas in /dev/shm (QIV_*) or test files and folders in the
# temporary folder (tarsk-test-*, see tests/test_support/temp_folder.h).
# The run's names carry its own tag (TARSK_TEST_RUN), so entries of another
# run going on beside this one are not counted; a status area that a live
# process still maps belongs to a program that is running, not to us.
# Usage: scripts/leave_nothing.sh COMMAND [ARG...]
set -uo pipefail

tmp="${TMPDIR:-/tmp}"
export TARSK_TEST_RUN="run$$"

areas() { ls -A /dev/shm 2>/dev/null | grep '^QIV_' | LC_ALL=C sort; }
# Test entries of this run, and untagged ones (a test that ignored the tag).
test_entries() {
  ls -A "$tmp" 2>/dev/null | grep '^tarsk-test-' | grep -Ev '^tarsk-test-run[0-9]+-'
  ls -A "$tmp" 2>/dev/null | grep "^tarsk-test-$TARSK_TEST_RUN-"
}
new_since() { LC_ALL=C comm -13 <(echo "$1") <(echo "$2"); }
mapped() { grep -qsF "/dev/shm/$1" /proc/[0-9]*/maps; }

areas_before=$(areas)
entries_before=$(test_entries | LC_ALL=C sort)

"$@"
status=$?

left=()
while IFS= read -r name; do
  [ -n "$name" ] && ! mapped "$name" && left+=("/dev/shm/$name")
done < <(new_since "$areas_before" "$(areas)")
while IFS= read -r name; do
  [ -n "$name" ] && left+=("$tmp/$name")
done < <(new_since "$entries_before" "$(test_entries | LC_ALL=C sort)")

if [ "${#left[@]}" -ne 0 ]; then
  echo "The test run left ${#left[@]} entries behind:" >&2
  printf '  %s\n' "${left[@]}" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
