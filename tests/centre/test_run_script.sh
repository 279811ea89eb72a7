#!/usr/bin/env bash
# scripts/run.sh (make run) with the gateway and the centre on one data
# folder, each as its service: SIGINT to the script's process group, as
# Ctrl-C sends it, ends both hosts and both programs in order; a host that
# gives up (another instance of its program already runs there) takes the
# other host down and the script exits 1.
set -u
BIN="${TARSK_BIN:?TARSK_BIN must name the folder of the programs}"
SOURCE="${TARSK_SOURCE:?TARSK_SOURCE must name the source tree}"
source "$SOURCE/tests/test_support/script_helpers.sh"
make_work runscript
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])'; }
count() { grep -c -- "$2" "$1" 2>/dev/null || true; }

# configure DIR: both configuration files with free ports.
configure() {
  mkdir -p "$1"
  printf '[TARSK]\r\nWebMenu=No\r\nWebPort=%s\r\nSMPPPort=%s\r\n' "$(free_port)" "$(free_port)" > "$1/TARSK.INI"
  printf '[PAVO]\r\nWebPort=%s\r\nSMTPPort=%s\r\n' "$(free_port)" "$(free_port)" > "$1/PAVO.INI"
}
started() { [[ $(count "$1/EVENTLOG.LOG" ' service started\.') -ge "$2" ]]; }

# ---- SIGINT to the group ends both hosts and both programs --------------------------
d="$work/both"; configure "$d"
TARSK_DATA="$d" TARSK_SERVICES="Tarsks Pavo" setsid "$SOURCE/scripts/run.sh" "$BIN" > "$d/out.txt" 2>&1 &
script=$!; pids+=("$script")
if wait_for 60 started "$d" 2; then
  hosts=$(pgrep -g "$script" -f Tarsknt | wc -l)
  [[ $hosts -eq 2 ]] || fail "two hosts expected in the script's group, found $hosts"
  for name in QIVSMS QIVPAVO; do  # each host serves its program's service
    [[ -f "$d/SERVICES/$name.INI" && -f "$d/SERVICES/$name.PID" ]] || fail "service $name is not installed and running"
  done
  kill -INT -- "-$script"
  if wait_for 60 gone "$script"; then
    wait "$script"; code=$?
    [[ $code -eq 0 ]] || fail "the script ended with $code after SIGINT"
  else
    fail "the script did not end after SIGINT"
  fi
  [[ $(count "$d/out.txt" 'Shutdown complete!') -eq 2 ]] || fail "both programs should stop in order: $(cat "$d/out.txt")"
  [[ $(count "$d/EVENTLOG.LOG" ' service stopped\.') -eq 2 ]] || fail "two stop reports expected"
  pgrep -g "$script" > /dev/null && fail "processes of the script's group are left"
else
  fail "the two services did not start: $(cat "$d/out.txt")"
fi

# ---- A host that gives up takes the other one down -------------------------------------
d="$work/gives-up"; configure "$d"
TARSK_DATA="$d" "$BIN/Pavo" > "$d/first.txt" 2>&1 &
first=$!; pids+=("$first")
if wait_for 60 started "$d" 1; then
  TARSK_DATA="$d" TARSK_SERVICES="Tarsks Pavo" setsid "$SOURCE/scripts/run.sh" "$BIN" > "$d/out.txt" 2>&1 &
  script=$!; pids+=("$script")
  if wait_for 90 gone "$script"; then
    wait "$script"; code=$?
    [[ $code -eq 1 ]] || fail "the script ended with $code, not 1, when a host gave up"
    grep -q 'giving up' "$d/out.txt" || fail "the centre's host should give up: $(cat "$d/out.txt")"
    [[ $(count "$d/out.txt" 'Shutdown complete!') -eq 1 ]] || fail "the gateway should stop in order: $(cat "$d/out.txt")"
  else
    fail "the script did not end when a host gave up: $(cat "$d/out.txt")"
  fi
  kill -0 "$first" 2>/dev/null || fail "the centre that ran first was disturbed"
  kill -TERM "$first"
  wait_for 60 gone "$first" || fail "the first centre did not stop"
  wait "$first" || fail "the first centre did not stop with 0"
else
  fail "the first centre did not start: $(cat "$d/first.txt")"
fi

if ((failures)); then exit 1; fi
echo "PASS"
