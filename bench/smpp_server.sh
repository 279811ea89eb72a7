#!/usr/bin/env bash
# The gateway's SMPP server under load from node-smpp clients, on the data
# folder's disk (never a tmpfs, where a sync costs nothing): durable intake
# in submit_sm per second for 1, 4 and 16 sessions at windows 10 and 100
# (and 16 x 100 for an account under limits, counted message by message),
# each also as a share of the not durable create rate, beside the queue
# module's own create rates (bench/queue_files.sh: not
# durable, a sync per file, the group flush with 1 and 16 writers) and the
# load generator's ceiling against a node-smpp server that answers at once
# (its sessions spread over up to 4 node processes);
# then deliver_sm per second from a queue of 10,000 files of the account to
# one receiver, and the inbound sink's durable intake of deliver_sm over one
# SMPP link.
# Usage: bench/smpp_server.sh [messages per intake run (default 20000)] [folder (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
total="${1:-20000}"
base="${2:-${TARSK_DATA:-$root/data}}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 >/dev/null
bin="$build/bin"
export NODE_PATH="${TARSK_NODE_MODULES:-$root/tests/node/node_modules}"
load="$root/bench/smpp_server_load.js"
mkdir -p "$base"
echo "files in $base ($(stat -f -c %T "$base"))"

# The machine may be shared: its load goes with the figures.
machine_load() { echo "   (load average $(cut -d' ' -f1-3 /proc/loadavg))"; }

echo "-- queue module (create + write + publish), $total files"; machine_load
queue="$(bash "$root/bench/queue_files.sh" "$total" "$base" | grep -iE 'create|durable|sync|flush' || true)"
echo "$queue"
plain="$(echo "$queue" | sed -n 's/.*not durable.* \([0-9]*\) files\/s.*/\1/p' | head -1)"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
rate() { sed -n 's/.*"rate":\([0-9.]*\).*/\1/p' | head -1 | awk '{ printf "%.0f", $1 }'; }

gw=""
data=""
start_gateway() {  # extra INI lines
  data="$(mktemp -d "$base/smpp-server-bench.XXXXXX")"
  port="$(free_port)"
  printf '[TARSK]\r\nWebPort=%s\r\nSMPPPort=%s\r\n%s' "$(free_port)" "$port" "${1:-}" >"$data/TARSK.INI"
  TARSK_DATA="$data" "$bin/tarsk-account" bench pw --speed 0/1/64  # SMPP access, 64 sessions, no pacing
  TARSK_DATA="$data" "$bin/Tarsks" >"$data/gateway.txt" 2>&1 &
  gw=$!
  for _ in $(seq 1 200); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "gateway did not start"; return 1
}
stop_gateway() {
  kill "$gw" 2>/dev/null || true
  wait "$gw" 2>/dev/null || true
  rm -rf "$data"
}
trap 'stop_gateway; [ -n "${sink:-}" ] && kill "$sink" 2>/dev/null; true' EXIT

echo "-- load generator ceiling (node-smpp server answering at once), $total submit_sm"; machine_load
out="$(mktemp)"
node "$load" serve >"$out" &
sink=$!
for _ in $(seq 1 100); do grep -q listening "$out" && break; sleep 0.05; done
sport="$(sed -n 's/.*"listening":\([0-9]*\).*/\1/p' "$out")"
for s in 1 4 16; do for w in 10 100; do
  printf 'ceiling  sessions %2d window %3d: %s submit_sm/s\n' "$s" "$w" \
    "$(node "$load" client --port "$sport" --sessions "$s" --window "$w" --total "$total" | rate)"
done; done
kill "$sink"; wait "$sink" 2>/dev/null || true; sink=""
rm -f "$out"

share() { [ -n "$plain" ] && [ "$plain" -gt 0 ] && echo " ($(( $1 * 100 / plain ))% of the not durable create rate)"; true; }
echo "-- gateway intake, durable (accepted only once synced), $total submit_sm"; machine_load
for s in 1 4 16; do for w in 10 100; do
  start_gateway
  got="$(node "$load" client --port "$port" --sessions "$s" --window "$w" --total "$total" | rate)"
  printf 'gateway  sessions %2d window %3d: %s submit_sm/s%s\n' "$s" "$w" "$got" "$(share "${got:-0}")"
  stop_gateway
done; done
# An account under day and month limits is counted and checked message by
# message under the quota file's lock (without limits once per batch).
start_gateway "$(printf 'DefaultMsgLimitPerDay=100000000\r\nDefaultMsgLimitPerMonth=1000000000\r\n')"
got="$(node "$load" client --port "$port" --sessions 16 --window 100 --total "$total" | rate)"
printf 'gateway  sessions 16 window 100, account with limits: %s submit_sm/s%s\n' "$got" "$(share "${got:-0}")"
stop_gateway

echo "-- deliver_sm from a 10,000-file account queue to one receiver"; machine_load
start_gateway
python3 - "$data/USERS/bench/Q" <<'PY'
import os, sys
q = sys.argv[1]
os.makedirs(q, exist_ok=True)
for i in range(10000):
    with open(os.path.join(q, "QB%08X.req" % i), "w", newline="") as f:
        f.write("[SMS]\r\nPhoneNumber=44770%07d\r\nSender=Bench\r\nData=queued %d\r\n" % (i, i))
PY
printf 'receiver: %s deliver_sm/s\n' "$(node "$load" receive --port "$port" --expect 10000 | rate)"
stop_gateway

echo "-- inbound sink: durable deliver_sm intake over one SMPP link, $total messages"; machine_load
out="$(mktemp)"
node "$load" smsc --deliver "$total" --window 100 >"$out" &
sink=$!
for _ in $(seq 1 100); do grep -q listening "$out" && break; sleep 0.05; done
sport="$(sed -n 's/.*"listening":\([0-9]*\).*/\1/p' "$out")"
start_gateway "$(printf 'Modem1=SMPP - 127.0.0.1:%s\r\n[SMPP - 127.0.0.1:%s]\r\nReceive=Yes\r\nReceiveSingleConnection=Yes\r\n' "$sport" "$sport")"
for _ in $(seq 1 1200); do grep -q '"rate"' "$out" && break; sleep 0.1; done
printf 'sink over one link (SMSC window 100): %s deliver_sm/s\n' "$(rate <"$out")"
stop_gateway
kill "$sink" 2>/dev/null; wait "$sink" 2>/dev/null || true; sink=""
rm -f "$out"
