#!/usr/bin/env bash
# Requests per second and p99 latency of the HTTP server frame (release
# build) answering a fixed 200 of 16 bytes, beside nginx serving a file of the
# same size: wrk with one request per connection ("Connection: close"), 1 and
# 16 connections, and the frame's share of nginx's rate. Then, in the same
# run, a page of ten escaped fields filled as the pages were before the
# template engine ("before": the template read and each line filled field by
# field at each request) and by the engine ("after"), and after's share of
# before's rate. Ends with the frame's thread cap and its connection threads
# alive at the end.
# Usage: bench/http_server.sh [wrk seconds (default 5)] [body bytes (default 16)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
seconds="${1:-5}"
size="${2:-16}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_shared Dorvane >/dev/null
libs="$(find "$build" -name 'libtarsk_shared.a' | head -1) $(find "$build" -name 'libtarsk_platform.a' | head -1)"
c++ -std=c++20 -O2 -I"$root" "$root/bench/http_server_bench.cpp" $libs \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt -o "$build/http_server_bench"

source "$root/bench/lib.sh"

# ---- nginx with a file of the same size ----
nginx_port="$(free_port)"
mkdir -p "$work/nginx" "$work/www"
head -c "$size" /dev/zero | tr '\0' x >"$work/www/index.html"
cat >"$work/nginx.conf" <<NGINX
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
NGINX
nginx -p "$work/nginx" -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_port "$nginx_port"

# ---- the frame, with the template of the page of ten fields ----
mkdir -p "$work/program/HTML"
{
  echo '<HTML><HEAD><TITLE>@@F0@@</TITLE></HEAD>'
  echo '<BODY><H1>@@F1@@</H1>'
  echo '<FORM METHOD="POST" ACTION="/save">'
  for i in 2 3 4 5 6 7; do echo "<P>Field $i: <INPUT TYPE=\"TEXT\" NAME=\"F$i\" VALUE=\"@@F$i@@\"></P>"; done
  echo '<P>@@F8@@</P>'
  echo '<TEXTAREA NAME="F9">@@F9@@</TEXTAREA>'
  echo '</FORM></BODY></HTML>'
} >"$work/program/HTML/BENCH.HTM"
TARSK_DATA="$work/data/" TARSK_PROGRAM_DIR="$work/program/" "$build/http_server_bench" "$size" >"$work/frame.port" 2>"$work/frame.err" &
frame_pid=$!
pids+=($frame_pid)
for _ in $(seq 1 200); do [ -s "$work/frame.port" ] && break; sleep 0.05; done
frame_port="$(head -1 "$work/frame.port")"
wait_port "$frame_port"

# run PORT CONNECTIONS [PATH]: "requests/s p99-ms"
run() {
  wrk -t "$2" -c "$2" -d "${seconds}s" --latency -H "Connection: close" "http://127.0.0.1:$1/${3:-}" |
    awk '/Requests\/sec/ { r = $2 }
         /^ +99%/ { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }; p = v }
         END { printf "%.0f %.2f\n", r, p }'
}

printf "%-12s %12s %10s %12s %10s %7s\n" connections "frame req/s" "frame p99" "nginx req/s" "nginx p99" ratio
for c in 1 16; do
  read -r fr fp < <(run "$frame_port" "$c")
  read -r nr np < <(run "$nginx_port" "$c")
  ratio="$(awk -v a="$fr" -v b="$nr" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
  printf "%-12s %12s %8sms %12s %8sms %7s\n" "$c" "$fr" "$fp" "$nr" "$np" "$ratio"
done
# The same page both ways: the bodies must agree before their rates mean anything.
if ! cmp -s <(curl -s "http://127.0.0.1:$frame_port/before") <(curl -s "http://127.0.0.1:$frame_port/after"); then
  echo "before and after differ" >&2
fi
echo
printf "%-12s %12s %10s %12s %10s %7s\n" "ten fields" "before req/s" "before p99" "after req/s" "after p99" ratio
for c in 1 16; do
  read -r br bp < <(run "$frame_port" "$c" before)
  read -r ar ap < <(run "$frame_port" "$c" after)
  ratio="$(awk -v a="$ar" -v b="$br" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
  printf "%-12s %12s %8sms %12s %8sms %7s\n" "$c" "$br" "$bp" "$ar" "$ap" "$ratio"
done
kill -TERM "$frame_pid"
wait "$frame_pid" 2>/dev/null || true
cat "$work/frame.err" | grep -v "^ProcessRead" || true
