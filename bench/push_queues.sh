#!/usr/bin/env bash
# The centre's queues, each row's two sides timed in alternating rounds (the
# side going first turns each round) and each round printed; a row's ratio is
# the median of its rounds' ratios. Datagrams from IPNOTIFY (reports, and
# notifications awaiting retrieval) against a minimal loop over the same
# fresh entry files; VASP entries of the hand-off against the same files
# (with the message's status file) published and flushed by a minimal loop;
# pushes per second from OUTPPGQ to an asyncio PAP sink answering 202 (no
# bottleneck) against ab posting the same request body to it. Then the push
# proxy queue against Kannel's push proxy (wapbox's PPG over bearerbox,
# delivering to a node-smpp SMSC), beside ab posting the queue's own body to
# it. One line per row, with its ratio.
# Usage: bench/push_queues.sh [entries a round (default 2000)] [rounds (default 5)] [folder (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
count="${1:-2000}"
rounds="${2:-5}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target tarsk_shared tarsk_centre_core Dorvane Pavodll Dunmer >/dev/null
source "$root/bench/lib.sh"
centre_bench push_queues "$build/bin" "$build/push_queues_bench"
base="${3:-${TARSK_DATA:-$root/data}}"
mkdir -p "$base"
folder="$(mktemp -d "$base/push-queues-XXXXXX")"
trap 'rm -rf "$folder"; cleanup' EXIT
echo "files in $folder ($(stat -f -c %T "$folder")), $(nproc) cores, $(uname -r)"

port="$(free_port)"
python3 - "$port" <<'PY' &
import asyncio, sys
ANSWER = (b"HTTP/1.0 202 Accepted\r\nContent-Type: application/xml\r\nContent-Length: 0\r\n\r\n")
async def serve(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except asyncio.IncompleteReadError:  # the port probe connects and leaves
        writer.close()
        return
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

TARSK_DATA="$folder/data" "$build/push_queues_bench" local "$count" "$rounds" 2>/dev/null

# alternate NAME URL BODY TYPE DATA: ab posting BODY to URL and the push proxy
# queue (its files in DATA) sending to the same sink, in alternating rounds;
# prints each round and the row's line with the median of the rounds' ratios.
alternate() {
  local name="$1" url="$2" body="$3" type="$4" data="$5" port ratios="" ours="" abs="" r o a out
  port="$(sed -E 's|.*:([0-9]+)/.*|\1|' <<<"$url")"
  for r in $(seq 1 "$rounds"); do
    for side in $( ((r % 2)) && echo "ab queue" || echo "queue ab"); do
      if [ "$side" = ab ]; then
        out="$(ab -q -n "$count" -c 1 -p "$body" -T "$type" "$url" 2>&1)"
        a=$(awk '/Requests per second/ { print $4 }' <<<"$out")
        knon2xx=$(awk '/Non-2xx responses/ { print $3 }' <<<"$out")
      else
        o=$(TARSK_DATA="$data" "$build/push_queues_bench" pap "$count" "$port" 2>/dev/null | awk '/push proxy queue/ { print $4 }')
      fi
    done
    echo "  $name round $r: queue ${o:-0}/s  ab ${a:-0}/s" \
      "ratio $(python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "${o:-0}" "${a:-1}")"
    ours="$ours ${o:-0}"; abs="$abs ${a:-1}"
  done
  python3 - "$name" "$ours" "$abs" "$rounds" "${knon2xx:-0}" "$(find "$data" -iname '*.req' 2>/dev/null | wc -l)" <<'PY'
import statistics, sys
name, ours, abs_, rounds, non2xx, left = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()], sys.argv[4], sys.argv[5], sys.argv[6]
ratio = statistics.median(o / a for o, a in zip(ours, abs_))
print("%s: %.1f / %.1f pushes/s  ratio %.2f (goal 0.8; median of %s rounds' ratios); ab non-2xx %s, entries left %s"
      % (name, statistics.median(ours), statistics.median(abs_), ratio, rounds, non2xx, left))
PY
}

# ab posts a request body of the size the queue sends (the control document and a 120-octet push).
head -c 1100 /dev/zero | tr '\0' 'A' >"$work/body"
alternate "push proxy queue vs ab" "http://127.0.0.1:$port/pap" "$work/body" \
  'multipart/related; boundary="b"; type="application/xml"' "$folder/data"

# ---- Kannel's push proxy beside it ----
if ! command -v bearerbox >/dev/null || ! command -v wapbox >/dev/null; then
  echo "kannel: not installed (Debian kannel)"
  exit 0
fi
smsc_sink kannel --count-only
start_kannel_ppg "$smsc_port" /pap || exit 0
type="$(TARSK_DATA="$folder/data" "$build/push_queues_bench" pap-body "$work/pap-body")"
alternate "push proxy queue to Kannel PPG vs ab" "http://127.0.0.1:$ppg/pap" "$work/pap-body" "$type" "$folder/kannel-data"
