#!/usr/bin/env bash
# Drains queue files over one SMPP link of the built gateway to a node-smpp
# sink (tests/gateway/smsc_link_peer.js) and prints messages per second for
# each queue size and window, the time the first message waits with a full
# queue, and the crash figures: kill -9 mid-way through a windowed drain,
# restart, count what reached the SMSC and how often.
# Usage: bench/smpp_link.sh [sizes (default "10000 100000")] [windows (default "1 10 100")]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/smpp-link-release"
sizes="${1:-10000 100000}"
windows="${2:-1 10 100}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target Tarsks Corvale >/dev/null
bin="$build/bin"
export NODE_PATH="${TARSK_NODE_MODULES:-$root/tests/node/node_modules}"
peer="$root/tests/gateway/smsc_link_peer.js"
now_ms() { date +%s%3N; }

# make_queue DIR N: N queue files in DIR/Q/
make_queue() {
  python3 - "$1/Q" "$2" <<'EOF'
import os, sys
q, n = sys.argv[1], int(sys.argv[2])
os.makedirs(q, exist_ok=True)
for i in range(n):
    with open(os.path.join(q, "QB%08X.req" % i), "w", newline="") as f:
        f.write("[SMS]\r\nPhoneNumber=44770%07d\r\nSender=Bench\r\nData=bench message %d\r\n" % (i, i))
EOF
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

write_ini() {  # DIR PORT WINDOW
  printf '[TARSK]\r\nModem1=SMPP - 127.0.0.1:%s\r\n[SMPP - 127.0.0.1:%s]\r\nWindowSize=%s\r\n' "$2" "$2" "$3" >"$1/TARSK.INI"
}

run_drain() {  # N WINDOW
  local n="$1" w="$2" data out port t0 first last
  data="$(mktemp -d)"
  out="$data/peer.txt"
  make_queue "$data" "$n"
  port="$(start_peer "$out" --count-only)"
  write_ini "$data" "$port" "$w"
  t0="$(now_ms)"
  TARSK_DATA="$data" "$bin/Tarsks" >"$data/gateway.txt" 2>&1 &
  local gw=$!
  local limit=$((n / 20 + 120))
  for _ in $(seq 1 $((limit * 10))); do
    grep -q "\"n\":$n," "$out" && break
    sleep 0.1
  done
  first="$(sed -n 's/.*"n":1,"t":\([0-9]*\).*/\1/p' "$out" | head -1)"
  last="$(sed -n "s/.*\"n\":$n,\"t\":\([0-9]*\).*/\1/p" "$out" | head -1)"
  kill "$gw" 2>/dev/null; wait "$gw" 2>/dev/null || true
  kill "$(cat "$out.pid")" 2>/dev/null || true
  if [ -z "$last" ]; then
    printf '%8d files  window %3d  did not finish\n' "$n" "$w"
  else
    awk -v n="$n" -v w="$w" -v t0="$t0" -v f="$first" -v l="$last" 'BEGIN {
      printf "%8d files  window %3d  %8.0f msg/s  (first message after %d ms, all after %.1f s from start)\n",
             n, w, n / ((l - f) / 1000.0 + 0.001), f - t0, (l - t0) / 1000.0 }'
  fi
  rm -rf "$data"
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

echo "SMPP link drain (release build, node-smpp sink on the loopback)"
for n in $sizes; do
  for w in $windows; do run_drain "$n" "$w"; done
done
run_drain 1 10 | sed 's/^/floor: /'
run_crash 10000 100
