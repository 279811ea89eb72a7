#!/usr/bin/env bash
# The centre's queues: pushes per second from OUTPPGQ to an asyncio PAP sink
# answering 202 (no bottleneck) against ab posting the same request body to
# it; datagrams from IPNOTIFY (reports, and notifications awaiting retrieval)
# against a minimal loop on the same socket and one over the same files; VASP
# entries of the hand-off against the same files (with the message's status
# file) published and flushed by a minimal loop. Then the push proxy queue against Kannel's push proxy
# (wapbox's PPG over bearerbox, delivering to a node-smpp SMSC), beside ab
# posting the queue's own body to it. One line per row, with the ratios.
# Usage: bench/push_queues.sh [entries per row (default 2000)] [folder (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
count="${1:-2000}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target tarsk_shared tarsk_centre_core Dorvane Pavodll >/dev/null
libs="$(find "$build" -name 'libtarsk_centre_core.a' | head -1) $(find "$build" -name 'libtarsk_shared.a' | head -1) \
  $(find "$build" -name 'libtarsk_platform.a' | head -1)"
c++ -std=c++20 -O2 -I"$root" "$root/bench/push_queues_bench.cpp" -Wl,--start-group $libs -Wl,--end-group \
  -L"$build/bin" -lPavodll -lDorvane -Wl,-rpath,"$build/bin" $(pkg-config --libs Magick++ 2>/dev/null || true) \
  -lcrypto -lpthread -ldl -lrt -o "$build/push_queues_bench"
source "$root/bench/lib.sh"
base="${2:-${TARSK_DATA:-$root/data}}"
mkdir -p "$base"
folder="$(mktemp -d "$base/push-queues-XXXXXX")"
trap 'rm -rf "$folder"; cleanup' EXIT
echo "files in $folder ($(stat -f -c %T "$folder")), $(nproc) cores, $(uname -r)"

port="$(free_port)"
python3 - "$port" <<'PY' &
import asyncio, sys
ANSWER = (b"HTTP/1.0 202 Accepted\r\nContent-Type: application/xml\r\nContent-Length: 0\r\n\r\n")
async def serve(reader, writer):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    await reader.readexactly(length)
    writer.write(ANSWER)
    await writer.drain()
    writer.close()
async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", int(sys.argv[1]), backlog=512)
    async with server:
        await server.serve_forever()
asyncio.run(main())
PY
pids+=($!)
wait_port "$port" 400

# ab posts a request body of the size the queue sends (the control document and a 120-octet push).
head -c 1100 /dev/zero | tr '\0' 'A' >"$work/body"
out="$(ab -q -n "$count" -c 1 -p "$work/body" -T 'multipart/related; boundary="b"; type="application/xml"' \
  "http://127.0.0.1:$port/pap" 2>&1)"
ab_rate=$(awk '/Requests per second/ { print $4 }' <<<"$out")
lines="$(TARSK_DATA="$folder/data" "$build/push_queues_bench" "$count" "$port" 2>/dev/null)"
echo "$lines"
ours=$(awk '/push proxy queue/ { print $4 }' <<<"$lines")
python3 -c 'import sys; o, a = float(sys.argv[1]), float(sys.argv[2]); print("push proxy queue vs ab: %.1f / %.1f pushes/s  ratio %.2f (goal 0.8)" % (o, a, o / a))' \
  "${ours:-0}" "${ab_rate:-1}"

# ---- Kannel's push proxy beside it ----
if ! command -v bearerbox >/dev/null || ! command -v wapbox >/dev/null; then
  echo "kannel: not installed (Debian kannel)"
  exit 0
fi
smsc_sink kannel --count-only
start_kannel_ppg "$smsc_port" /pap || exit 0
type="$(TARSK_DATA="$folder/data" "$build/push_queues_bench" pap-body "$work/pap-body")"
out="$(ab -q -n "$count" -c 1 -p "$work/pap-body" -T "$type" "http://127.0.0.1:$ppg/pap" 2>&1)"
kab=$(awk '/Requests per second/ { print $4 }' <<<"$out")
knon2xx=$(awk '/Non-2xx responses/ { print $3 }' <<<"$out")
lines="$(TARSK_DATA="$folder/kannel-data" "$build/push_queues_bench" "$count" "$ppg" pap-only 2>/dev/null)"
kours=$(awk '/push proxy queue/ { print $4 }' <<<"$lines")
left=$(find "$folder/kannel-data" -iname '*.req' 2>/dev/null | wc -l)
python3 -c 'import sys; o, a = float(sys.argv[1]), float(sys.argv[2]); print("push proxy queue to Kannel PPG vs ab: %.1f / %.1f pushes/s  ratio %.2f (goal 0.8); ab non-2xx %s, entries left %s" % (o, a, o / a, sys.argv[3], sys.argv[4]))' \
  "${kours:-0}" "${kab:-1}" "${knon2xx:-0}" "$left"
