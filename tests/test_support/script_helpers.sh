# Helpers of the shell tests (sourced): a temporary folder for the test's
# files and the processes it started, both gone at its end, failures counted,
# and bounded waits. Used by tests/outside/test_tarsknt.sh and
# tests/centre/test_run_script.sh.

# make_work USE: $work, a fresh folder named for the test run (see
# tests/test_support/temp_folder.h); $pids, processes killed at the end.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarsk-test-${TARSK_TEST_RUN:+$TARSK_TEST_RUN-}$1-XXXXXX")
  pids=()
  trap cleanup EXIT
}
# Only after a failure is anything left to kill; a process group too.
cleanup() {
  for p in "${pids[@]}"; do kill -KILL -- "-$p" "$p" 2>/dev/null; done
  rm -rf "$work"
}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# wait_for SECONDS COMMAND...: true once the command succeeds, false after SECONDS.
wait_for() {
  local limit=$(( $1 * 10 )); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
gone() { ! kill -0 "$1" 2>/dev/null; }
