#!/usr/bin/env bash
# Drains queue files over one CIMD2 link into test_cimd2 (--activity 1) and
# over one UCP/EMI link into the fake SMSC of the link tests, with the link's
# ThreadCount 1 and 4, and prints messages per second. Beside them the ceiling
# of each SMSC: round trips per second of a minimal synchronous client (log
# in, then submit and wait for each answer). As an anchor, when bearerbox and
# smsbox are installed: the same test_cimd2 fed through smsbox's sendsms
# into bearerbox with an smsc = cimd2 group. test_cimd2 serves one client,
# so with ThreadCount 4 a CIMD2 link drains over one session while its other
# threads are refused and retry.
# Usage: bench/ucp_cimd_link.sh [messages (default 10000)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
count="${1:-10000}"
cimd_peer=/usr/lib/kannel/test/test_cimd2
ucp_peer="$root/tests/gateway/fake_text_smsc.py"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 >/dev/null
bin="$build/bin"
work="$(mktemp -d)"
# Every process started, also from the $(...) subshells the figures come from.
started() { echo "$1" >>"$work/pids"; }
cleanup() {
  [ -f "$work/pids" ] && while read -r p; do kill "$p" 2>/dev/null || true; done <"$work/pids"
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
rate() { python3 -c "import sys; n, t = int(sys.argv[1]), float(sys.argv[2]); print('%.0f' % (n / t if t > 0 else 0))" "$@"; }

make_queue() {  # DIR N
  python3 - "$1/Q" "$2" <<'PY'
import os, sys
q, n = sys.argv[1], int(sys.argv[2])
os.makedirs(q, exist_ok=True)
for i in range(n):
    with open(os.path.join(q, "QB%08X.req" % i), "w", newline="") as f:
        f.write("[SMS]\r\nPhoneNumber=44770%07d\r\nSender=12345\r\nData=bench message %d\r\n" % (i, i))
PY
}

start_peer() {  # PROTOCOL PORT OUT
  if [ "$1" = cimd ]; then
    # Line-buffered: the anchor counts its log lines while it runs.
    stdbuf -oL "$cimd_peer" --port "$2" --user gw --password secret --activity 1 --logging 2 >"$3" 2>&1 &
  else
    python3 "$ucp_peer" --protocol ucp --port "$2" --password secret >"$3" 2>&1 &
  fi
  started $!
  for _ in $(seq 1 100); do
    # Listening is enough: test_cimd2 serves one client, so no test connection is made.
    ss -ltnH "sport = :$2" 2>/dev/null | grep -q . && return 0
    sleep 0.05
  done
  return 1
}

drain() {  # PROTOCOL THREADS -> prints messages per second
  local data="$work/$1-$2" port link start end
  rm -rf "$data"; mkdir -p "$data"
  make_queue "$data" "$count"
  port="$(free_port)"
  start_peer "$1" "$port" "$data/peer.txt"
  link="$( [ "$1" = cimd ] && echo CIMD || echo UCP ) - 127.0.0.1:$port"
  printf '[TARSK]\r\nWebPort=%s\r\nModem1=%s\r\n[%s]\r\nUserName=gw\r\nPassword=secret\r\nThreadCount=%s\r\n' \
    "$(free_port)" "$link" "$link" "$2" >"$data/TARSK.INI"
  start="$(now)"
  TARSK_DATA="$data" "$bin/Tarsks" >"$data/gateway.txt" 2>&1 &
  local gw=$!
  started "$gw"
  local left
  for _ in $(seq 1 6000); do
    left="$(find "$data/Q" -maxdepth 1 -name '*.req' | wc -l)"
    [ "$left" -eq 0 ] && break
    sleep 0.1
  done
  end="$(now)"
  [ "$left" -eq 0 ] || { kill "$gw" 2>/dev/null; echo "did not drain in 10 minutes ($left left)"; return; }
  kill "$gw" 2>/dev/null; wait "$gw" 2>/dev/null || true
  rate "$count" "$(python3 -c "print($end - $start)")"
}

ceiling() {  # PROTOCOL -> round trips per second of a minimal synchronous client
  local port; port="$(free_port)"
  start_peer "$1" "$port" "$work/ceiling-$1.txt"
  python3 - "$1" "$port" "$count" <<'PY'
import socket, sys, time
proto, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port))
def cs(b): return ("%02X" % (sum(b) & 0xFF)).encode()
def ucp(trn, ot, fields):
    data = "".join(f + "/" for f in fields)
    body = ("%02d/%05d/O/%02d/" % (trn, 16 + len(data), ot) + data).encode()
    return b"\x02" + body + cs(body) + b"\x03"
def cimd(op, pn, params):
    body = b"\x02" + ("%02d:%03d\t" % (op, pn)).encode() + b"".join(("%03d:%s\t" % p).encode() for p in params)
    return body + cs(body) + b"\x03"
buf = b""
def answer():
    global buf
    while b"\x03" not in buf:
        buf += s.recv(65536)
    i = buf.index(b"\x03")
    buf = buf[i + 1:]
if proto == "ucp":
    s.sendall(ucp(0, 60, ["gw", "6", "5", "1", b"secret".hex(), "", "0100", "", "", "", "", ""]))
else:
    s.sendall(cimd(1, 1, [(10, "gw"), (11, "secret")]))
answer()
start = time.time()
for i in range(n):
    if proto == "ucp":
        f = [""] * 33
        f[0], f[1], f[18], f[20] = "447700900001", "12345", "3", b"bench".hex()
        s.sendall(ucp(i % 100, 51, f))
    else:
        s.sendall(cimd(3, (i % 128) * 2 + 1, [(21, "447700900001"), (33, "bench")]))
    answer()
print("%.0f" % (n / (time.time() - start)))
PY
}

anchor() {  # bearerbox + smsbox with smsc = cimd2 against test_cimd2, fed by sendsms
  command -v bearerbox >/dev/null && command -v smsbox >/dev/null || { echo "n/a (bearerbox not installed)"; return; }
  local port admin box send conf="$work/anchor.conf"
  port="$(free_port)"; admin="$(free_port)"; box="$(free_port)"; send="$(free_port)"
  start_peer cimd "$port" "$work/anchor-peer.txt"
  cat >"$conf" <<CONF
group = core
admin-port = $admin
admin-password = x
smsbox-port = $box
log-level = 4
box-allow-ip = 127.0.0.1

group = smsc
smsc = cimd2
host = 127.0.0.1
port = $port
smsc-username = gw
smsc-password = secret

group = smsbox
bearerbox-host = 127.0.0.1
sendsms-port = $send
log-level = 4

group = sendsms-user
username = b
password = b
max-messages = 1
CONF
  bearerbox "$conf" >"$work/bearerbox.txt" 2>&1 & started $!
  sleep 1
  smsbox "$conf" >"$work/smsbox.txt" 2>&1 & started $!
  sleep 1
  python3 - "$send" "$count" "$work/anchor-peer.txt" <<'PY'
import sys, time, urllib.request
from concurrent.futures import ThreadPoolExecutor
port, n, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def send(i):
    url = "http://127.0.0.1:%d/cgi-bin/sendsms?username=b&password=b&to=44770%07d&from=12345&text=bench" % (port, i)
    urllib.request.urlopen(url).read()
start = time.time()
with ThreadPoolExecutor(8) as pool:
    list(pool.map(send, range(n)))
while open(log, errors="replace").read().count("Submit OK") < n and time.time() - start < 600:
    time.sleep(0.1)
print("%.0f" % (n / (time.time() - start)))
PY
}

echo "messages: $count"
# BENCH_ONLY=anchor: the anchor alone.
[ "${BENCH_ONLY:-}" = anchor ] || for proto in cimd ucp; do
  [ "$proto" = cimd ] && [ ! -x "$cimd_peer" ] && { echo "cimd: test_cimd2 not installed"; continue; }
  echo "$proto ceiling (synchronous client, round trips/s): $(ceiling "$proto")"
  for threads in 1 4; do
    echo "$proto link, ThreadCount $threads (messages/s): $(drain "$proto" "$threads")"
  done
done
echo "anchor: bearerbox cimd2 via sendsms (messages/s): $(anchor)"
