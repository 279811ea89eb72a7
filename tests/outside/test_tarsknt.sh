#!/usr/bin/env bash
# The service host Tarsknt: starts the program again after an exit with 0,
# slows down a program that keeps failing or crashing, passes a stop (also a
# hang-up) on and exits 0, kills a program that ignores the stop once the stop
# timeout has passed, and gives up where a new start cannot help.
set -u
HOST="${TARSK_BIN:?TARSK_BIN must name the folder of the programs}/Tarsknt"
source "${TARSK_SOURCE:?TARSK_SOURCE must name the source tree}/tests/test_support/script_helpers.sh"
make_work tarsknt

# case_with_child NAME: a fresh folder $d for one case, holding the program
# child.sh read from standard input.
case_with_child() {
  d="$work/$1"; mkdir -p "$d"
  cat > "$d/child.sh"; chmod +x "$d/child.sh"
}

# stop_host PID [SIGNAL]: stops the host (SIGTERM unless named) and returns
# its exit status (bounded).
stop_host() {
  kill -"${2:-TERM}" "$1"
  if ! wait_for 30 gone "$1"; then echo "host did not end"; kill -KILL "$1"; fi
  wait "$1"
}

# 1. Exit 0 is a restart at once; SIGTERM reaches the program and the host exits 0.
case_with_child restart <<'SCRIPT'
#!/usr/bin/env bash
dir=$(dirname "$0")
n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 )); echo "$n" > "$dir/count"
[ "$n" -lt 3 ] && exit 0
trap 'echo stopped > "$dir/stopped"; exit 0' TERM
echo running > "$dir/running"
while true; do sleep 0.1; done
SCRIPT
"$HOST" "$d/child.sh" 2>"$d/host.err" & host=$!; pids+=("$host")
wait_for 20 test -f "$d/running" || fail "the program was not started a third time after two exits with 0"
[ "$(cat "$d/count" 2>/dev/null)" = 3 ] || fail "expected 3 starts, got $(cat "$d/count" 2>/dev/null)"
stop_host "$host"; rc=$?
[ "$rc" = 0 ] || fail "host exit status $rc after SIGTERM, expected 0"
[ -f "$d/stopped" ] || fail "the program did not receive the stop"

# 2. A program failing at once is started again with growing pauses, not in a loop.
case_with_child backoff <<'SCRIPT'
#!/usr/bin/env bash
dir=$(dirname "$0")
echo x >> "$dir/starts"
exit 1
SCRIPT
"$HOST" "$d/child.sh" 2>"$d/host.err" & host=$!; pids+=("$host")
wait_for 10 test -f "$d/starts" || fail "the failing program was never started"
sleep 2.5
stop_host "$host"; rc=$?
[ "$rc" = 0 ] || fail "host exit status $rc after SIGTERM during back-off, expected 0"
starts=$(wc -l < "$d/starts")
# Starts at about 0 s, 1 s and 3 s; a host without back-off would start it hundreds of times.
[ "$starts" -ge 1 ] && [ "$starts" -le 5 ] || fail "failing program started $starts times in about 2.5 s"

# 3. A program that ignores the stop is killed after the stop timeout, helpers included.
case_with_child stubborn <<'SCRIPT'
#!/usr/bin/env bash
dir=$(dirname "$0")
trap '' TERM
sleep 300 & echo $! > "$dir/helper"
echo $$ > "$dir/pid"
while true; do sleep 0.1; done
SCRIPT
"$HOST" --stop-timeout=1 "$d/child.sh" 2>"$d/host.err" & host=$!; pids+=("$host")
wait_for 20 test -s "$d/pid" || fail "the stubborn program was not started"
wait_for 20 test -s "$d/helper" || fail "the stubborn program's helper was not started"
stop_host "$host"; rc=$?
[ "$rc" = 0 ] || fail "host exit status $rc after killing a stubborn program, expected 0"
wait_for 10 gone "$(cat "$d/pid")" || fail "the stubborn program survived"
wait_for 10 gone "$(cat "$d/helper")" || fail "the stubborn program's helper survived"

# 4. Usage errors; --help prints the usage and starts nothing.
"$HOST" 2>/dev/null; rc=$?
[ "$rc" = 2 ] || fail "no program: exit status $rc, expected 2"
"$HOST" --bogus x 2>/dev/null; rc=$?
[ "$rc" = 2 ] || fail "unknown option: exit status $rc, expected 2"
case_with_child help <<'SCRIPT'
#!/usr/bin/env bash
touch "$(dirname "$0")/started"
SCRIPT
"$HOST" --help "$d/child.sh" >"$d/out" 2>"$d/host.err"; rc=$?
[ "$rc" = 0 ] || fail "--help: exit status $rc, expected 0"
grep -q '^usage: Tarsknt ' "$d/out" || fail "--help printed no usage: $(cat "$d/out")"
[ ! -e "$d/started" ] || fail "--help started the program"

# 5. Every stop signal is passed on and the host exits 0; a hang-up (the
#    terminal closed) too. SIGTERM is case 1.
case_with_child signals <<'SCRIPT'
#!/usr/bin/env bash
dir=$(dirname "$0")
for sig in HUP INT QUIT; do trap "echo $sig > '$dir/stopped'; exit 0" $sig; done
echo running > "$dir/running"
while true; do sleep 0.1; done
SCRIPT
for sig in HUP INT QUIT; do
  rm -f "$d/running" "$d/stopped"
  "$HOST" "$d/child.sh" 2>"$d/host.err" & host=$!; pids+=("$host")
  wait_for 20 test -f "$d/running" || fail "the program was not started"
  stop_host "$host" "$sig"; rc=$?
  [ "$rc" = 0 ] || fail "host exit status $rc after SIG$sig, expected 0"
  [ "$(cat "$d/stopped" 2>/dev/null)" = "$sig" ] || fail "the program did not receive SIG$sig"
done

# 6. Where a new start cannot help, the host gives up at once with exit 1 and
#    says why: a program that is missing or cannot be run.
d="$work/cannot"; mkdir -p "$d"
printf '#!/usr/bin/env bash\nexit 0\n' > "$d/not-executable.sh"; chmod 644 "$d/not-executable.sh"
for program in "$d/missing" "$d/not-executable.sh" "$d"; do
  timeout 20 "$HOST" "$program" 2>"$d/host.err"; rc=$?
  [ "$rc" = 1 ] || fail "$program: exit status $rc, expected 1"
  grep -q "^Tarsknt: cannot start $program: .*; giving up$" "$d/host.err" || fail "$program: no clear message: $(cat "$d/host.err")"
done

# 7. A program that refuses at once, again and again, because another instance
#    of it is active: given up after a few tries, its own words passed on.
case_with_child refused <<'SCRIPT'
#!/usr/bin/env bash
echo x >> "$(dirname "$0")/starts"
echo "Service v1 is already active on this workstation." >&2
exit 255
SCRIPT
timeout 60 "$HOST" "$d/child.sh" 2>"$d/host.err"; rc=$?
[ "$rc" = 1 ] || fail "refused program: host exit status $rc, expected 1"
[ "$(wc -l < "$d/starts")" = 3 ] || fail "refused program started $(wc -l < "$d/starts") times, expected 3"
grep -q "another instance of it is active; giving up" "$d/host.err" || fail "no clear message for the refusal"
[ "$(grep -c 'is already active on this workstation' "$d/host.err")" = 3 ] || fail "the program's own lines were not passed on"

# 8. Crashes are not given up on: the program is started again, as after exit 1 (case 2).
case_with_child crash <<'SCRIPT'
#!/usr/bin/env bash
echo x >> "$(dirname "$0")/starts"
kill -SEGV $$
SCRIPT
"$HOST" "$d/child.sh" 2>"$d/host.err" & host=$!; pids+=("$host")
started_twice() { [ -f "$d/starts" ] && [ "$(wc -l < "$d/starts")" -ge 2 ]; }
wait_for 20 started_twice || fail "a crashed program was not started again"
stop_host "$host"; rc=$?
[ "$rc" = 0 ] || fail "host exit status $rc after SIGTERM between crashes, expected 0"

if [ "$failures" -ne 0 ]; then
  for f in "$work"/*/host.err; do echo "== $f"; cat "$f"; done
  exit 1
fi
echo "Tarsknt: all checks passed"
