#!/usr/bin/env bash
# HTTP submission end to end, one request per connection: wrk sends unique
# texts to the gateway's web port (release build) and to Kannel's sendsms
# (bearerbox with its file store), each delivering over SMPP to its own
# node-smpp SMSC (tests/gateway/smsc_link_peer.js) that records every
# submit_sm. The systems alternate at 1 and 16 connections; per run:
# requests/s, p50, p99, answers 200, errors, submit_sm at the sink (distinct
# texts, duplicates), first request to last submit_sm; then the ratio ours /
# Kannel's per pair and its median.
# Usage: bench/http_submit.sh [seconds per run (default 10)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
seconds="${1:-10}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
bin="$build/bin"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 400); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

echo "durable: ours answers 200 once the group flush (syncfs) covering the queue file has completed"
echo "durable: Kannel answers once its file store has the message in memory and its write queue (no sync)"
echo "machine: $(nproc) cores, $(uname -r)"

# sink NAME: a node-smpp SMSC; prints its port
sink() {
  local out="$work/$1.sink"
  NODE_PATH="$root/tests/node/node_modules" node "$root/tests/gateway/smsc_link_peer.js" >"$out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 1 400); do grep -q listening "$out" 2>/dev/null && break; sleep 0.05; done
  python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["port"])' "$out"
}

# sink_count NAME: "<distinct texts> <duplicates> <time of the last submit_sm line>"
sink_count() {
  python3 - "$work/$1.sink" <<'PY'
import json, os, sys
texts = {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if e.get("event") == "submit" and e.get("text", "").startswith("bench-"):
        texts[e["text"]] = texts.get(e["text"], 0) + 1
print(len(texts), sum(n - 1 for n in texts.values()))
PY
}

# Unique texts: each wrk thread numbers its own requests.
cat >"$work/unique.lua" <<'LUA'
local counter, next_id = 0, 0
function setup(thread) next_id = next_id + 1; thread:set("id", next_id) end
function init(args) prefix = wrk.path end
function request()
  counter = counter + 1
  return wrk.format("GET", prefix .. "bench-" .. id .. "-" .. counter .. "-" .. os.time(), {["Connection"] = "close"})
end
LUA

# run LABEL URL_PREFIX SINK CONNECTIONS: one bounded load; prints one line, sets rate
run() {
  local label="$1" url="$2" name="$3" c="$4" before after start end out
  read -r before _ < <(sink_count "$name")
  start=$(date +%s.%N)
  out="$(wrk -t "$c" -c "$c" -d "${seconds}s" --latency -s "$work/unique.lua" "$url" 2>&1)"
  local requests non2xx errors p50 p99
  rate=$(awk '/Requests\/sec/ { print $2 }' <<<"$out")
  requests=$(awk '/requests in/ { print $1 }' <<<"$out")
  non2xx=$(awk '/Non-2xx/ { print $5 }' <<<"$out"); non2xx=${non2xx:-0}
  # With one request per connection wrk counts the server's close as a read
  # error: only failed connects and timeouts are errors.
  errors=$(awk '/Socket errors/ { gsub(",", ""); print $4 + $10 }' <<<"$out"); errors=${errors:-0}
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  local answered=$((requests - non2xx)) got dup last_change now prev=-1
  [ "$non2xx" -gt 0 ] && [ -n "${BENCH_DEBUG:-}" ] && curl -s -i "${url}bench-probe" >&2
  # Until the sink has every answered text, or nothing arrived for 5 s.
  last_change=$(date +%s.%N)
  while :; do
    read -r got dup < <(sink_count "$name")
    got=$((got - before))
    now=$(date +%s.%N)
    if [ "$got" != "$prev" ]; then prev=$got; end=$now; last_change=$now; fi
    [ "$got" -ge "$answered" ] && break
    awk -v a="$now" -v b="$last_change" 'BEGIN { exit !(a - b > 5) }' && break
    sleep 0.2
  done
  printf '%-6s c=%-2s requests/s %8.1f p50 %-8s p99 %-8s answered-200 %6d errors %d submit_sm %6d duplicates %d first-to-last %.2fs\n' \
    "$label" "$c" "$rate" "$p50" "$p99" "$answered" "$((non2xx + errors))" "$got" "$dup" \
    "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')"
}

# ---- ours ----
ours_port="$(sink ours)"
web="$(free_port)"
mkdir -p "$work/ours"
link="SMPP - 127.0.0.1:$ours_port"
printf '[TARSK]\r\nWebPort=%s\r\nModem1=%s\r\n[%s]\r\n' "$web" "$link" "$link" >"$work/ours/TARSK.INI"
TARSK_DATA="$work/ours" "$bin/Tarsks" >"$work/ours/gateway.txt" 2>&1 &
pids+=($!)
wait_port "$web"

# ---- Kannel ----
kannel_port="$(sink kannel)"
admin="$(free_port)"; box="$(free_port)"; sendsms="$(free_port)"
mkdir -p "$work/kannel"
cat >"$work/kannel/kannel.conf" <<EOF
group = core
admin-port = $admin
admin-password = x
smsbox-port = $box
box-allow-ip = 127.0.0.1
log-file = "$work/kannel/bearerbox.log"
log-level = 2
store-type = file
store-location = "$work/kannel/store"

group = smsc
smsc = smpp
smsc-id = sink
host = 127.0.0.1
port = $kannel_port
transceiver-mode = true
smsc-username = kannel
smsc-password = secret
system-type = ""

group = smsbox
bearerbox-host = 127.0.0.1
bearerbox-port = $box
sendsms-port = $sendsms
log-file = "$work/kannel/smsbox.log"
log-level = 2

group = sendsms-user
username = u
password = p
EOF
bearerbox "$work/kannel/kannel.conf" >"$work/kannel/bearerbox.out" 2>&1 &
pids+=($!)
wait_port "$box"
smsbox "$work/kannel/kannel.conf" >"$work/kannel/smsbox.out" 2>&1 &
pids+=($!)
wait_port "$sendsms"
sleep 2  # the SMPP bind

ratios=()
for c in 1 16; do
  run ours "http://127.0.0.1:$web/?PhoneNumber=447700900001&Text=" ours "$c"
  ours_rate=$rate
  run kannel "http://127.0.0.1:$sendsms/cgi-bin/sendsms?username=u&password=p&from=1234&to=447700900001&text=" kannel "$c"
  ratio=$(awk -v a="$ours_rate" -v b="$rate" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  ratios+=("$ratio")
  echo "ratio  c=$c ours/kannel $ratio"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "ratio  median %.2f\n", m }'
echo "kill9  not measured by this script"

# ---- one request with 100,000 recipients (ours): POSTed, as no query fits the head's bound ----
python3 -c 'import sys; sys.stdout.write("PhoneNumber=" + ",".join("4478%08d" % i for i in range(100000)) + "&Text=bench-bulk")' \
  >"$work/bulk.txt"
start=$(date +%s.%N)
answer="$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --data-binary @"$work/bulk.txt" \
  -H 'Content-Type: application/x-www-form-urlencoded' "http://127.0.0.1:$web/")"
limit=$(( $(date +%s) + 600 ))
while [ -n "$(find "$work/ours/BULKQ" -mindepth 1 -maxdepth 1 -type d -print -quit 2>/dev/null)" ] &&
      [ "$(date +%s)" -lt "$limit" ]; do
  sleep 0.2
done
end=$(date +%s.%N)
awk -v a="$answer" -v s="$start" -v e="$end" -v l="$limit" -v now="$(date +%s)" \
  'BEGIN { split(a, f, " "); printf "bulk   100000 recipients: answer %s in %.2fs, bulk threads done after %.2fs%s\n", f[1], f[2], e - s, (now >= l ? " (not done in 600 s)" : "") }'
