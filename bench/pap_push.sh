#!/usr/bin/env bash
# Push-messages accepted per second: ab posts one service indication
# push-message (the PAP control document and the SI, multipart/related) per
# connection to our "/PAP" (release build) and to Kannel's push proxy
# (wapbox's PPG over bearerbox), each delivering over SMPP to its own
# node-smpp SMSC (tests/gateway/smsc_link_peer.js). A bounded count per run,
# at 1 and 16 connections; per run: pushes/s, p50, p99, failed, submit_sm at
# the sink.
# Usage: bench/pap_push.sh [pushes per run (default 2000)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
count="${1:-2000}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
bin="$build/bin"
source "$root/bench/lib.sh"

echo "durable: ours answers 202 once the group flush (syncfs) covering the queue file has completed"
echo "durable: Kannel's push proxy answers once wapbox has handed the push on (no file store)"
echo "machine: $(nproc) cores, $(uname -r)"
disk_line

submits() { grep -c '"event":"submit"' "$records/$1.sink" 2>/dev/null || true; }

boundary="asdlfkjiurwghasf"
{
  printf -- '--%s\r\nContent-Type: application/xml\r\n\r\n' "$boundary"
  printf '<?xml version="1.0"?>\r\n<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 1.0//EN" "http://www.wapforum.org/DTD/pap_1.0.dtd">\r\n'
  printf '<pap><push-message push-id="bench@pi.example"><address address-value="WAPPUSH=+447700900001/TYPE=PLMN@ppg.example"/>'
  printf '<quality-of-service delivery-method="unconfirmed" bearer="SMS" network="GSM"/></push-message></pap>\r\n'
  printf -- '--%s\r\nContent-Type: text/vnd.wap.si\r\n\r\n' "$boundary"
  printf '<?xml version="1.0"?>\r\n<!DOCTYPE si PUBLIC "-//WAPFORUM//DTD SI 1.0//EN" "http://www.wapforum.org/DTD/si.dtd">\r\n'
  printf '<si><indication href="http://www.example.com/news" si-id="n1" action="signal-high">Fresh news</indication></si>\r\n'
  printf -- '--%s--\r\n' "$boundary"
} >"$work/push.txt"
type="multipart/related; boundary=$boundary; type=\"application/xml\""

# run LABEL URL SINK CONNECTIONS: one bounded load; prints one line
run() {
  local label="$1" url="$2" name="$3" c="$4" before got prev=-1 last out rate p50 p99 failed non2xx
  before=$(submits "$name")
  out="$(ab -q -n "$count" -c "$c" -p "$work/push.txt" -T "$type" "$url" 2>&1)"
  rate=$(awk '/Requests per second/ { print $4 }' <<<"$out")
  failed=$(awk '/Failed requests/ { print $3 }' <<<"$out")
  non2xx=$(awk '/Non-2xx responses/ { print $3 }' <<<"$out"); non2xx=${non2xx:-0}
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  # Until the sink has one submit_sm per push, or nothing arrived for 5 s.
  last=$(date +%s)
  while :; do
    got=$(( $(submits "$name") - before ))
    [ "$got" != "$prev" ] && { prev=$got; last=$(date +%s); }
    [ "$got" -ge "$count" ] && break
    [ $(( $(date +%s) - last )) -gt 5 ] && break
    sleep 0.2
  done
  printf '%-6s c=%-2s pushes/s %8.1f p50 %5sms p99 %5sms failed %d non-2xx %d submit_sm %6d of %d\n' \
    "$label" "$c" "${rate:-0}" "${p50:--}" "${p99:--}" "${failed:-0}" "$non2xx" "$got" "$count"
}

# ---- ours ----
smsc_sink ours
ours_port=$smsc_port
web="$(free_port)"
mkdir -p "$work/ours"
link="SMPP - 127.0.0.1:$ours_port"
printf '[TARSK]\r\nWebPort=%s\r\nModem1=%s\r\n[%s]\r\n' "$web" "$link" "$link" >"$work/ours/TARSK.INI"
TARSK_DATA="$work/ours" "$bin/Tarsks" >"$work/ours/gateway.txt" 2>&1 &
pids+=($!)
wait_port "$web" 400

# ---- Kannel: bearerbox with the SMPP sink, wapbox with its push proxy ----
smsc_sink kannel
start_kannel_ppg "$smsc_port" /PAP || exit 1

for c in 1 16; do
  run ours "http://127.0.0.1:$web/PAP" ours "$c"
  run kannel "http://127.0.0.1:$ppg/PAP" kannel "$c"
done
