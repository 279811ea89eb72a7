#!/usr/bin/env bash
# Drains queue files over one SMPP link of the built gateway into a C sink
# that answers at once (bench/smpp_link_bench.cpp) and prints, beside the
# single-thread file floor measured in the same run (list, open, read, close,
# delete of as many files) and the least link (the floor plus the steps every
# submission takes, in C: what this machine allows the link's design), the
# link's drain rate for each queue size and
# window as a fraction of that floor, and the time from bind to the first
# message. Then a transceiver link's drain of 10,000 files with a receipt from
# the sink for every message beside the same drain without receipts (windows
# 10 and 100) and their ratio. Then the crash figures: kill -9 mid-way through a windowed drain
# into a node-smpp sink, restart, count what reached the SMSC and how often.
# Usage: bench/smpp_link.sh [sizes (default "10000 100000")] [windows (default "0 1 10 100")]
#                           [runs per figure (default 3)]
# BENCH_ATTACH='perf record -g -o prof.{run} -p {pid}' runs that command beside each gateway run ({run}: files.window,
# with .plain or .receipts for the transceiver runs).
# BENCH_RECEIPTS_ONLY=1 prints only the receipt figures; BENCH_SMPP_NODELAY=Yes runs the links with
# SMPPNoDelay=Yes (Nagle's algorithm off). The queue files are made durable before each run, as the
# submissions that leave them are answered only then.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
sizes="${1:-10000 100000}"
windows="${2:-0 1 10 100}"
runs="${3:-3}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 >/dev/null
bin="$build/bin"
c++ -std=c++20 -O2 -g -I"$root" "$root/bench/smpp_link_bench.cpp" "$build/libtarsk_platform.a" -lpthread \
  -o "$build/smpp_link_bench"
[ -z "${BENCH_RECEIPTS_ONLY:-}" ] && "$build/smpp_link_bench" "$bin" "$sizes" "$windows" "$runs" "${BENCH_ATTACH:-}"
"$build/smpp_link_bench" "$bin" 10000 "10 100" "$runs" "${BENCH_ATTACH:-}" receipts
[ -n "${BENCH_RECEIPTS_ONLY:-}" ] && exit 0

[ -n "${BENCH_NO_CRASH:-}" ] && exit 0
export NODE_PATH="${TARSK_NODE_MODULES:-$root/tests/node/node_modules}"
peer="$root/tests/gateway/smsc_link_peer.js"

# make_queue DIR N: N queue files in DIR/Q/
make_queue() {
  python3 - "$1/Q" "$2" <<'PY'
import os, sys
q, n = sys.argv[1], int(sys.argv[2])
os.makedirs(q, exist_ok=True)
for i in range(n):
    with open(os.path.join(q, "QB%08X.req" % i), "w", newline="") as f:
        f.write("[SMS]\r\nPhoneNumber=44770%07d\r\nSender=Bench\r\nData=bench message %d\r\n" % (i, i))
PY
}

# start_peer OUT [options]: starts the sink, prints its port
start_peer() {
  local out="$1"; shift
  node "$peer" "$@" >"$out" 2>/dev/null &
  echo $! >"$out.pid"
  for _ in $(seq 1 200); do
    grep -q '"listening"' "$out" 2>/dev/null && break
    sleep 0.05
  done
  sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$out" | head -1
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

write_ini() {  # DIR PORT WINDOW
  printf '[TARSK]\r\nWebPort=%s\r\nModem1=SMPP - 127.0.0.1:%s\r\n[SMPP - 127.0.0.1:%s]\r\nWindowSize=%s\r\n' \
    "$(free_port)" "$2" "$2" "$3" >"$1/TARSK.INI"
}

run_crash() {  # N WINDOW
  local n="$1" w="$2" data out port
  data="$(mktemp -d)"
  out="$data/peer.txt"
  make_queue "$data" "$n"
  port="$(start_peer "$out")"
  write_ini "$data" "$port" "$w"
  TARSK_DATA="$data" "$bin/Tarsks" >"$data/gateway.txt" 2>&1 &
  local gw=$!
  for _ in $(seq 1 600); do
    [ "$(grep -c '"submit"' "$out")" -ge $((n / 3)) ] && break
    sleep 0.05
  done
  kill -9 "$gw"; wait "$gw" 2>/dev/null || true
  local at_kill; at_kill="$(grep -c '"submit"' "$out")"
  TARSK_DATA="$data" "$bin/Tarsks" >>"$data/gateway.txt" 2>&1 &
  gw=$!
  for _ in $(seq 1 1200); do
    [ "$(find "$data/Q" -maxdepth 1 -name '*.req' | wc -l)" -eq 0 ] && break
    sleep 0.1
  done
  sleep 1
  kill "$gw" 2>/dev/null; wait "$gw" 2>/dev/null || true
  kill "$(cat "$out.pid")" 2>/dev/null || true
  local left; left="$(find "$data/Q" -maxdepth 1 -name '*.req' | wc -l)"
  grep '"submit"' "$out" | sed 's/.*"text":"\([^"]*\)".*/\1/' | sort | uniq -c |
    awk -v n="$n" -v w="$w" -v k="$at_kill" -v left="$left" '{ distinct++; dup += $1 - 1 } END {
      printf "crash: %d files, window %d, killed after %d submissions; after restart %d distinct reached the SMSC, %d duplicates, %d files left\n",
             n, w, k, distinct, dup, left }'
  rm -rf "$data"
}

run_crash 10000 100
