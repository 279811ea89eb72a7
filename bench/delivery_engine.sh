#!/usr/bin/env bash
# The delivery engine: DeliverMMSMessage with phone recipients (1, 4 and 16
# threads; 30 KB and 300 KB; one recipient and ten), every call durable
# before it returns, beside the same files published by a minimal loop with
# one flush wait a message, and fio (fsync=1) writing as many files as a
# cross-check. Then retrieval marks with their reports (1 and 8 threads)
# beside the same two files published with one flush wait a mark. Prints one
# line a row with the ratio engine/floor and the device writes a message of
# each side. Then the rows of 30 KB to one phone (1 and 16 threads) again
# without Dunmer. Then the notifications: DeliverMMSMessage queuing binary
# notifications while the gateway (Tarsks) sends them to a node-smpp SMSC,
# beside the gateway draining as many ready "MMSQ__" files, each timed to the
# SMSC's last submit_sm.
# Usage: bench/delivery_engine.sh [messages per row (default 200)] [notifications (default 2000)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target tarsk_shared tarsk_centre_core Dorvane Pavodll Tarsks >/dev/null
for bench in delivery_engine retrieval_marks; do centre_bench "$bench" "$build/bin" "$build/${bench}_bench"; done
messages="${1:-200}"
echo "files in $work, $(nproc) cores, $(uname -r)"
disk_line
mkdir -p "$work/data"
printf '[PAVO]\r\nNokia3510Compatible=No\r\n' > "$work/data/PAVO.INI"
# Inodes freed by whatever ran before would slow the first rows (the rows free none).
settle_disk
TARSK_DATA="$work/data/" "$build/delivery_engine_bench" "$messages" 2>/dev/null
# Retrieval marks with their reports, against the same two files published with one flush.
mkdir -p "$work/marks"
printf '[PAVO]\r\nDomainName=mmsc.example\r\n' > "$work/marks/PAVO.INI"
TARSK_DATA="$work/marks/" "$build/retrieval_marks_bench" "$messages" 2>/dev/null
if command -v fio >/dev/null; then
  fio --name=floor --directory="$work" --rw=write --bs=32k --size=32k --nrfiles=1 --numjobs=4 --fsync=1 \
      --loops="$messages" --group_reporting 2>/dev/null | awk '/IOPS=/ {print "fio 32 KB files, fsync=1, 4 jobs:", $2}'
else
  echo "fio: not installed (Debian fio)"
fi

# ---- The rows of 30 KB to one phone without Dunmer ----
# A copy of the bench that finds no such library: no message's id is stored
# and no user's version looked up. What the id store costs those rows.
bare="$(without_library Dunmer)"
centre_bench delivery_engine "$bare" "$bare/delivery_engine_bench"
for threads in 1 16; do
  mkdir -p "$work/bare-$threads"
  cp "$work/data/PAVO.INI" "$work/bare-$threads/"
  TARSK_DATA="$work/bare-$threads/" "$bare/delivery_engine_bench" "$messages" row 30 1 "$threads" 2>/dev/null |
    sed 's/^/without Dunmer: /'
done

# ---- Notifications to submit_sm through the gateway ----
notifications="${2:-2000}"
notifications=$(( (notifications + 999) / 1000 * 1000 ))  # the sink counts by the thousand
data="$work/notify/"
mkdir -p "$data"
printf '[PAVO]\r\nNokia3510Compatible=No\r\nHostName=h\r\n' >"$data/PAVO.INI"
smsc_sink notify --count-only
sink_out="$records/notify.sink"
smsc=$smsc_port
web="$(free_port)"
link="SMPP - 127.0.0.1:$smsc"
printf '[TARSK]\r\nWebPort=%s\r\nModem1=%s\r\n[%s]\r\n' "$web" "$link" "$link" >"$data/TARSK.INI"
gateway_pid=""
start_gateway() {
  local binds
  binds=$(sink_binds notify)
  TARSK_DATA="$data" "$build/bin/Tarsks" >>"$work/gateway.txt" 2>&1 &
  gateway_pid=$!
  pids+=("$gateway_pid")
  wait_port "$web" 400
  wait_bind notify "$binds" || true
}
# until_count N: the sink's time (ms) of its Nth submit_sm, or nothing after 120 s without progress
until_count() {
  for _ in $(seq 1 2400); do
    t=$(python3 -c 'import json,sys
n=int(sys.argv[2])
for l in open(sys.argv[1]):
    e=json.loads(l)
    if e.get("event")=="count" and e["n"]>=n: print(e["t"]); break' "$sink_out" "$1")
    [ -n "$t" ] && { echo "$t"; return; }
    sleep 0.05
  done
}
# The floor: files made with the gateway stopped, moved into place at once.
TARSK_DATA="$data" "$build/delivery_engine_bench" notify "$notifications" 1000000 16 >/dev/null 2>&1
mv "$data/Q" "$work/ready"
start_gateway
t0=$(date +%s%3N)
for d in "$work/ready"/*; do
  if [ -e "$data/Q/${d##*/}" ]; then find "$d" -type f -exec mv -t "$data/Q/${d##*/}" {} +; else mv "$d" "$data/Q/"; fi
done
t1=$(until_count "$notifications")
# The engine: the calls (16 threads) while the gateway runs.
read -r e0 _ _ < <(TARSK_DATA="$data" "$build/delivery_engine_bench" notify "$notifications" 2000000 16 2>/dev/null)
e1=$(until_count $((2 * notifications)))
python3 -c 'import sys
n = int(sys.argv[1])
f = n / ((int(sys.argv[3]) - int(sys.argv[2])) / 1000)
e = n / ((int(sys.argv[5]) - int(sys.argv[4])) / 1000)
print("notifications to submit_sm: engine %.1f/s  gateway drain of ready files %.1f/s  ratio %.2f (goal 0.8)" % (e, f, e / f))' \
  "$notifications" "$t0" "${t1:-0}" "$e0" "${e1:-0}"
