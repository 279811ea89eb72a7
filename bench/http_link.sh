#!/usr/bin/env bash
# Messages per second over one HTTP link of the built gateway (release
# build): N queue files drained to nginx answering "MessageID=..." with
# ThreadCount 1 and 4, UseKeepAlive off and on, beside nginx's own ceiling for
# the same URLs measured with wrk (1 and 4 connections, keep-alive on and
# off); then the same drain to Kannel's smsbox beside its own sendsms rate
# measured with wrk. A rate counts from the gateway's start to the last
# queue file gone.
# Usage: bench/http_link.sh [messages (default 10000)] [wrk seconds (default 5)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
n="${1:-10000}"
wrk_seconds="${2:-5}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
bin="$build/bin"
source "$root/bench/lib.sh"

# make_queue DIR: N text messages in DIR/Q/
make_queue() {
  python3 - "$1/Q" "$n" <<'PY'
import os, sys
q, n = sys.argv[1], int(sys.argv[2])
os.makedirs(q, exist_ok=True)
for i in range(n):
    with open(os.path.join(q, "QH%08X.req" % i), "w", newline="") as f:
        f.write("[SMS]\r\nPhoneNumber=+44770%07d\r\nSender=Bench\r\nData=bench message %d\r\n" % (i, i))
PY
}

# drain LABEL PORT THREADS KEEPALIVE SECTION_EXTRA: prints the rate
drain() {
  local label="$1" port="$2" threads="$3" keep="$4" extra="$5" data link start end
  data="$(mktemp -d -p "$work")"
  make_queue "$data"
  link="HTTP - 127.0.0.1:$port"
  printf '[TARSK]\r\n%bWebPort=%s\r\nModem1=%s\r\n[%s]\r\nThreadCount=%s\r\nUseKeepAlive=%s\r\n%b' \
    "${BENCH_DEBUG:+Debug=Yes\r\n}" "$(free_port)" "$link" "$link" "$threads" "$keep" "$extra" >"$data/TARSK.INI"
  start=$(date +%s.%N)
  TARSK_DATA="$data" "$bin/Tarsks" >"$data/gateway.txt" 2>&1 &
  local gw=$!
  local limit=$(( $(date +%s) + 300 ))
  while [ -n "$(find "$data/Q" -maxdepth 1 -name '*.req' -print -quit)" ]; do
    if [ "$(date +%s)" -gt "$limit" ]; then
      echo "$label: the queue did not drain in 300 s; left in $data" >&2
      kill "$gw"; wait "$gw" 2>/dev/null || true
      return 1
    fi
    sleep 0.02
  done
  end=$(date +%s.%N)
  kill "$gw"; wait "$gw" 2>/dev/null || true
  awk -v l="$label" -v t="$threads" -v k="$keep" -v n="$n" -v s="$start" -v e="$end" \
    'BEGIN { printf "%-8s gateway: ThreadCount %d, UseKeepAlive %-3s %7.0f messages/s (%d in %.2f s)\n", l, t, k, n / (e - s), n, e - s }'
  rm -rf "$data"
}

# ceiling LABEL URL: wrk at 1 and 4 connections, keep-alive on and off
ceiling() {
  local label="$1" url="$2" c
  for c in 1 4; do
    wrk -t "$c" -c "$c" -d "${wrk_seconds}s" "$url" | awk -v l="$label" -v c="$c" '/Requests\/sec/ { printf "%-8s wrk:     %d connection(s), keep-alive on  %7.0f requests/s\n", l, c, $2 }'
    wrk -t "$c" -c "$c" -d "${wrk_seconds}s" -H "Connection: close" "$url" | awk -v l="$label" -v c="$c" '/Requests\/sec/ { printf "%-8s wrk:     %d connection(s), keep-alive off %7.0f requests/s\n", l, c, $2 }'
  done
}

# ---- nginx ----
nginx_port="$(free_port)"
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<EOF
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/plain; return 200 "MessageID=\$request_id\n"; }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx.conf" -g 'daemon off; user root;' &
pids+=($!)
wait_port "$nginx_port"
template='TemplateText=/send?to=@@PhoneNumber@@&from=@@Sender@@&text=@@Text@@\r\n'
for threads in 1 4; do
  for keep in No Yes; do drain nginx "$nginx_port" "$threads" "$keep" "$template"; done
done
ceiling nginx "http://127.0.0.1:$nginx_port/send?to=%2B447700900001&from=Bench&text=bench%20message%201"

# ---- Kannel ----
if [ -x /usr/lib/kannel/test/fakesmsc ]; then
  mkdir -p "$work/kannel"
  exec 4> >(python3 "$root/tests/gateway/kannel_smsc.py" "$work/kannel" >"$work/kannel/out.txt")
  pids+=($!)
  for _ in $(seq 1 400); do [ -s "$work/kannel/out.txt" ] && break; sleep 0.05; done
  kannel_port="$(head -1 "$work/kannel/out.txt")"
  kannel='UserName=tester\r\nPassword=secret\r\nParseSuccess=Accepted\r\n'
  kannel+='TemplateText=/cgi-bin/sendsms?username=@@UserName@@&password=@@Password@@&from=@@Sender@@&to=@@PhoneNumber@@&text=@@Text@@\r\n'
  for threads in 1 4; do drain kannel "$kannel_port" "$threads" Yes "$kannel"; done
  ceiling kannel "http://127.0.0.1:$kannel_port/cgi-bin/sendsms?username=tester&password=secret&from=Bench&to=%2B447700900001&text=bench"
  exec 4>&-
fi
