#!/usr/bin/env bash
# Inbound MMS retrieval: with 1,000 notifications queued (or the count given),
# messages fetched, unpacked and their notification files removed per second,
# over HTTP from nginx serving a 50 KB m-retrieve-conf (beside nginx's own
# ceiling for that file with wrk at one connection), and through Kannel's
# wapbox over connectionless WSP (beside a bare loop of WSP GETs through the
# same wapbox). Needs nginx, wrk, bearerbox and wapbox (scripts/setup.sh test).
# Usage: bench/mms_retrieval.sh [count]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
count="${1:-1000}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target tarsk_shared tarsk_gateway_wap tarsk_gateway_core Dorvane Orbell Dunmer >/dev/null
lib() { find "$build" -name "lib$1.a" | head -1; }
c++ -std=c++20 -O2 -I"$root" "$root/bench/mms_retrieval_bench.cpp" \
  -Wl,--start-group "$(lib tarsk_gateway_wap)" "$(lib tarsk_gateway_core)" "$(lib tarsk_shared)" \
  "$(lib tarsk_platform)" -Wl,--end-group \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lsqlite3 -lssl -lcrypto -lpthread -ldl -lrt \
  -o "$build/bin/mms_retrieval_bench"

source "$root/bench/lib.sh"
chmod 755 "$work"

# A 50 KB m-retrieve-conf: one text part.
python3 - "$work/m" <<'EOF'
import sys
body = bytes(65 + i % 26 for i in range(50000))
size = bytearray()
n = len(body)
while True:
    size.insert(0, (n & 0x7F) | (0x80 if size else 0))
    n >>= 7
    if not n:
        break
pdu = bytes([0x8C, 0x84, 0x98]) + b"T1\0" + bytes([0x8D, 0x92, 0x84, 0xA3, 0x01, 0x01]) + bytes(size) + bytes([0x83]) + body
open(sys.argv[1], "wb").write(pdu)
EOF

port="$(free_port)"
cat > "$work/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work;
    location / { types { } default_type application/vnd.wap.mms-message; }
  }
}
EOF
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/m" && break; sleep 0.1; done
url="http://127.0.0.1:$port/m"

echo "== HTTP from nginx, 50 KB message, $count notifications"
wrk -t1 -c1 -d5s "$url" | awk '/Requests\/sec/ {printf "%-46s %30.1f msgs/s\n", "nginx ceiling (wrk, one connection)", $2}'
mkdir -p "$work/http"
"$build/bin/mms_retrieval_bench" "$work/http" "$count" "$url" 2>/dev/null

echo "== WSP through wapbox (connectionless, 9200), 50 KB message, $count notifications"
wapport="$(free_port)"
cat > "$work/kannel.conf" <<EOF
group = core
admin-port = $(free_port)
admin-password = bench
wapbox-port = $wapport
wdp-interface-name = "127.0.0.1"
log-file = "$work/bearerbox.log"
log-level = 4
box-allow-ip = "127.0.0.1"

group = wapbox
bearerbox-host = 127.0.0.1
log-file = "$work/wapbox.log"
log-level = 4
syslog-level = none
EOF
/usr/sbin/bearerbox "$work/kannel.conf" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$wapport") 2>/dev/null && break; sleep 0.1; done
/usr/sbin/wapbox "$work/kannel.conf" >/dev/null 2>&1 &
pids+=($!)
sleep 1
mkdir -p "$work/wsp"
"$build/bin/mms_retrieval_bench" "$work/wsp" "$count" "$url" "127.0.0.1:9200" 2>/dev/null
