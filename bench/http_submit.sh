#!/usr/bin/env bash
# HTTP submission end to end, one request per connection: wrk sends unique
# texts to the gateway's web port (release build) and to Kannel's sendsms
# (bearerbox with its file store), each delivering over SMPP to its own
# node-smpp SMSC (tests/gateway/smsc_link_peer.js) that records every
# submit_sm. The systems alternate at 1, 16 and 64 connections; per run:
# requests/s, p50, p99, answers 200, errors, submit_sm at the sink (distinct
# texts, duplicates), first request to last submit_sm, CPU time per message
# of all the system's threads and the disk's writes and cache flushes per
# message over that span; then the ratio ours / Kannel's per pair and its
# median; ours once more at each count with its syncs made no-ops (what the
# wait for durability costs, not a result); the same pairs at 1 and 16
# connections with ours logging in to an account (day quota counted, user log
# written); ab's requests/s as a cross-check; the kill -9 row (each system
# killed mid-load and restarted: texts answered 2xx but never delivered, and
# duplicates).
# Usage: bench/http_submit.sh [seconds per run (default 10)]
# BENCH_SMPP_WINDOW=N runs our link with WindowSize=N (default: one submission at a time).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
seconds="${1:-10}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 >/dev/null
bin="$build/bin"
source "$root/bench/lib.sh"

echo "durable: ours answers 200 once the group flush (syncfs) covering the queue file has completed"
echo "durable: Kannel answers once its file store has the message in memory and its write queue (no sync)"
echo "machine: $(nproc) cores, $(uname -r)"
disk_line

# sink_count NAME [PREFIX [ANSWERED]]: "<distinct texts> <duplicates>" of texts
# starting with PREFIX (bench-), then how many texts listed in the file
# ANSWERED never arrived
sink_count() {
  python3 - "$records/$1.sink" "${2:-bench-}" "${3:-}" <<'PY'
import json, os, sys
texts = {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if e.get("event") == "submit" and e.get("text", "").startswith(sys.argv[2]):
        texts[e["text"]] = texts.get(e["text"], 0) + 1
lost = ""
if sys.argv[3]:
    lost = " %d" % sum(1 for t in open(sys.argv[3]).read().split() if t not in texts)
print(len(texts), sum(n - 1 for n in texts.values()), lost)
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

# cpu_ticks LABEL: user and system clock ticks so far of all threads of the
# system's processes (ours: the gateway; Kannel: bearerbox and smsbox)
cpu_ticks() {
  local p total=0
  local -n list="${1}_pids"
  for p in "${list[@]}"; do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)

# disk_counts: writes and cache flushes completed so far by the block device
# holding $work (device-wide: the machine must be quiet), "0 0" without its
# statistics
disk_counts() {
  awk '{ print $5, $16 }' "/sys/dev/block/$(stat -c %Hd:%Ld "$work")/stat" 2>/dev/null || echo "0 0"
}

# run LABEL URL_PREFIX SINK CONNECTIONS: one bounded load; prints one line, sets rate
run() {
  local label="$1" url="$2" name="$3" c="$4" before after start end out ticks
  read -r before _ < <(sink_count "$name")
  local writes flushes
  read -r writes flushes < <(disk_counts)
  ticks=$(cpu_ticks "$label")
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
  # CPU per message of all the system's threads, from the first request until the sink has them all.
  ticks=$(( $(cpu_ticks "$label") - ticks ))
  # The disk's work over the same span, per message: writes, and cache flushes (about one a sync).
  local w f
  read -r w f < <(disk_counts)
  printf '%-6s c=%-2s requests/s %8.1f p50 %-8s p99 %-8s answered-200 %6d errors %d submit_sm %6d duplicates %d first-to-last %.2fs cpu/msg %.0fus disk writes/msg %.1f flushes/msg %.2f\n' \
    "$label" "$c" "$rate" "$p50" "$p99" "$answered" "$((non2xx + errors))" "$got" "$dup" \
    "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" \
    "$(awk -v t="$ticks" -v hz="$hz" -v n="$got" 'BEGIN { print (n > 0 ? t / hz * 1e6 / n : 0) }')" \
    "$(awk -v d=$((w - writes)) -v n="$got" 'BEGIN { print (n > 0 ? d / n : 0) }')" \
    "$(awk -v d=$((f - flushes)) -v n="$got" 'BEGIN { print (n > 0 ? d / n : 0) }')"
}

# ---- ours ----
smsc_sink ours
ours_port=$smsc_port
web="$(free_port)"
mkdir -p "$work/ours"
link="SMPP - 127.0.0.1:$ours_port"
# BENCH_SMPP_WINDOW=N gives our link WindowSize=N (default: the key unset, one submission at a time;
# Kannel keeps up to 10 submissions outstanding by default).
window="${BENCH_SMPP_WINDOW:+WindowSize=$BENCH_SMPP_WINDOW\r\n}"
printf '[TARSK]\r\nWebPort=%s\r\nModem1=%s\r\n[%s]\r\n%b' "$web" "$link" "$link" "$window" >"$work/ours/TARSK.INI"
# ours_preload: a library the gateway is started with (LD_PRELOAD), none unless set
ours_preload=""
start_ours() {
  local binds
  binds=$(sink_binds ours)
  TARSK_DATA="$work/ours" LD_PRELOAD="$ours_preload" "$bin/Tarsks" >>"$work/ours/gateway.txt" 2>&1 &
  ours_pids=($!)
  pids+=($!)
  wait_port "$web" 400
  wait_bind ours "$binds" || true
}
start_ours

# ---- Kannel ----
smsc_sink kannel
kannel_port=$smsc_port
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
start_kannel() {
  local binds
  binds=$(sink_binds kannel)
  bearerbox "$work/kannel/kannel.conf" >>"$work/kannel/bearerbox.out" 2>&1 &
  kannel_pids=($!)
  pids+=($!)
  wait_port "$box" 400
  smsbox "$work/kannel/kannel.conf" >>"$work/kannel/smsbox.out" 2>&1 &
  kannel_pids+=($!)
  pids+=($!)
  wait_port "$sendsms" 400
  wait_bind kannel "$binds" || true
}
start_kannel

# Each section starts on a settled disk: ours pays, at each new queue file,
# for what the earlier rows deleted; Kannel's file store deletes none.
settle_disk
ratios=()
declare -A kannel_rates
for c in 1 16 64; do
  run ours "http://127.0.0.1:$web/?PhoneNumber=447700900001&Text=" ours "$c"
  ours_rate=$rate
  run kannel "http://127.0.0.1:$sendsms/cgi-bin/sendsms?username=u&password=p&from=1234&to=447700900001&text=" kannel "$c"
  kannel_rates[$c]=$rate
  ratio=$(awk -v a="$ours_rate" -v b="$rate" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  ratios+=("$ratio")
  echo "ratio  c=$c ours/kannel $ratio"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "ratio  median %.2f\n", m }'

# ---- the split, not a result: ours again with syncfs and sync made no-ops
# (a preloaded library), so that no answer waits for durability and none is
# durable; beside the rows above it shows what the sync costs each row ----
restart_ours() {
  for p in "${ours_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  ours_preload="$1"
  start_ours
}
printf 'int syncfs(int fd) { (void)fd; return 0; }\nvoid sync(void) {}\n' |
  cc -shared -fPIC -x c -o "$work/nosync.so" -
settle_disk
restart_ours "$work/nosync.so"
nosync_pids=("${ours_pids[@]}")
for c in 1 16 64; do
  run nosync "http://127.0.0.1:$web/?PhoneNumber=447700900001&Text=" ours "$c"
  echo "ratio  c=$c ours without its syncs/kannel $(awk -v a="$rate" -v b="${kannel_rates[$c]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
restart_ours ""
settle_disk

# ---- the road of an application with an account: ours logs in (WebAuth), counts the account's
# day quota and writes its user log; Kannel's sendsms user logs in as in every row ----
TARSK_DATA="$work/ours" "$bin/tarsk-account" bench pw --per-day 100000000 >/dev/null
printf '[TARSK]\r\nWebAuth=Yes\r\nWebPort=%s\r\nModem1=%s\r\n[%s]\r\n%b' "$web" "$link" "$link" "$window" >"$work/ours/TARSK.INI"
sleep 1.1  # the web threads look at TARSK.INI again after a second
for c in 1 16; do
  run ours "http://127.0.0.1:$web/?User=bench&Password=pw&PhoneNumber=447700900001&Text=" ours "$c"
  ours_rate=$rate
  run kannel "http://127.0.0.1:$sendsms/cgi-bin/sendsms?username=u&password=p&from=1234&to=447700900001&text=" kannel "$c"
  echo "ratio  account c=$c ours/kannel $(awk -v a="$ours_rate" -v b="$rate" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
printf '[TARSK]\r\nWebPort=%s\r\nModem1=%s\r\n[%s]\r\n%b' "$web" "$link" "$link" "$window" >"$work/ours/TARSK.INI"
sleep 1.1

# until_delivered NAME PREFIX COUNT [all]: waits until the sink has COUNT
# distinct texts of PREFIX (with "all": submit_sm, repeated texts too), or
# none came for 10 s
until_delivered() {
  local got dup prev=-1 last_change now
  last_change=$(date +%s)
  while :; do
    read -r got dup < <(sink_count "$1" "$2")
    [ "${4:-}" = all ] && got=$((got + dup))
    now=$(date +%s)
    if [ "$got" != "$prev" ]; then prev=$got; last_change=$now; fi
    [ "$got" -ge "$3" ] && return
    [ $((now - last_change)) -gt 10 ] && return
    sleep 0.2
  done
}

# ---- ab as a cross-check of wrk's rate (one text for all its requests) ----
# ab_rate NAME URL_PREFIX CONNECTIONS: requests/s over the run's seconds,
# once the sink has every message ab queued (the next load starts clean)
ab_rate() {
  local prefix="abcheck-$1-$3" out complete
  out="$(ab -q -t "$seconds" -n 10000000 -c "$3" "$2$prefix" 2>/dev/null)"
  complete=$(awk '/Complete requests/ { print $3 }' <<<"$out")
  until_delivered "$1" "$prefix" "${complete:-0}" all
  awk '/Requests per second/ { print $4 }' <<<"$out"
}
for c in 1 16; do
  a=$(ab_rate ours "http://127.0.0.1:$web/?PhoneNumber=447700900001&Text=" "$c")
  b=$(ab_rate kannel "http://127.0.0.1:$sendsms/cgi-bin/sendsms?username=u&password=p&from=1234&to=447700900001&text=" "$c")
  awk -v c="$c" -v a="${a:-0}" -v b="${b:-0}" \
    'BEGIN { printf "ab     c=%-2s requests/s ours %8.1f kannel %8.1f ratio %.2f\n", c, a, b, (b > 0 ? a / b : 0) }'
done

# ---- kill -9: each system killed mid-load, restarted, every answered text looked for ----
# A client of our own, not wrk: it keeps every text that was answered 2xx.
cat >"$work/answered.py" <<'PY'
import http.client, os, sys, threading, time, urllib.parse
port, path, prefix, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
lock, failed = threading.Lock(), [0]
answered = open(out, "w")
def client(n):
    i = 0
    while not os.path.exists(out + ".stop"):
        i += 1
        text = "%s%d-%d" % (prefix, n, i)
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("GET", path + urllib.parse.quote(text), headers={"Connection": "close"})
            r = c.getresponse()
            r.read()
            c.close()
            if 200 <= r.status < 300:
                with lock:
                    answered.write(text + "\n")
                    answered.flush()
        except (OSError, http.client.HTTPException):
            with lock:
                failed[0] += 1
            time.sleep(0.01)  # down: the restart comes after the load
threads = [threading.Thread(target=client, args=(n,)) for n in range(16)]
for t in threads: t.start()
for t in threads: t.join()
answered.close()
open(out + ".failed", "w").write("%d\n" % failed[0])
PY
# settle PORT: until the earlier loads' closed connections to PORT have left
# TIME-WAIT (at most 60 s): a client without free ports answers nothing
settle() {
  for _ in $(seq 1 120); do
    [ "$(ss -Htan state time-wait "( dport = :$1 )" 2>/dev/null | wc -l)" -lt 1000 ] && return
    sleep 0.5
  done
}
# kill9 ours|kannel PORT PATH: a load of unique texts, the system killed with
# SIGKILL under it and started again once the load is over
kill9() {
  local label="$1" prefix="kill9-$1-" answered got dup lost client p
  settle "$2"
  python3 "$work/answered.py" "$2" "$3" "$prefix" "$work/$label.answered" &
  client=$!
  # Killed once 200 texts were answered (at most 30 s), loaded 1 s more while down.
  local n
  for _ in $(seq 1 150); do
    n=$(grep -c . "$work/$label.answered" 2>/dev/null || true)
    [ "${n:-0}" -ge 200 ] && break
    sleep 0.2
  done
  if [ "$label" = ours ]; then
    for p in "${ours_pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    sleep 1
    touch "$work/$label.answered.stop"
    wait "$client"
    start_ours
  else
    for p in "${kannel_pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    sleep 1
    touch "$work/$label.answered.stop"
    wait "$client"
    start_kannel
  fi
  answered=$(grep -c . "$work/$label.answered" || true)
  until_delivered "$label" "$prefix" "$answered"
  read -r got dup lost < <(sink_count "$label" "$prefix" "$work/$label.answered")
  printf 'kill9  %-6s answered-200 %6d failed %6d submit_sm %6d answered-but-lost %d duplicates %d\n' \
    "$label" "$answered" "$(cat "$work/$label.answered.failed")" "$got" "$lost" "$dup"
}
kill9 ours "$web" "/?PhoneNumber=447700900001&Text="
kill9 kannel "$sendsms" "/cgi-bin/sendsms?username=u&password=p&from=1234&to=447700900001&text="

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
