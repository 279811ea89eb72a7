#!/usr/bin/env bash
# The inbound threads' figures: inbound files per second to a local account
# and to ".SMS" with 1 and 3 thread pairs (each file durable before its source
# is deleted), recombination of three-segment sets, and 2-way URL commands per
# second with 2WayKeepAlive on and off against nginx answering a fixed
# text/plain body, beside nginx's own ceiling for that URL measured by wrk
# over one connection.
# Usage: bench/inbound_threads.sh [files (default 100000)] [sets (default 10000)]
#                                 [commands (default 5000)] [folder (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
files="${1:-100000}"
sets="${2:-10000}"
commands="${3:-5000}"
folder="${4:-${TARSK_DATA:-$root/data}}/inbound-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target tarsk_shared Dorvane tarsk_gateway_routing tarsk_gateway_wap tarsk_gateway_core \
  >/dev/null
lib() { find "$build" -name "lib$1.a" | head -1; }
c++ -std=c++20 -O2 -I"$root" "$root/bench/inbound_threads_bench.cpp" \
  -Wl,--start-group "$(lib tarsk_gateway_routing)" "$(lib tarsk_gateway_wap)" "$(lib tarsk_gateway_core)" \
  "$(lib tarsk_shared)" "$(lib tarsk_platform)" -Wl,--end-group \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lssl -lpthread -ldl -lrt -o "$build/inbound_threads_bench"

mkdir -p "$folder"
echo "files in $folder ($(stat -f -c %T "$folder"))"

# nginx answering a fixed text/plain body, on a free port.
web="$(mktemp -d)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$web/nginx.conf" <<CONF
worker_processes 1;
pid $web/nginx.pid;
error_log $web/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $web; proxy_temp_path $web; fastcgi_temp_path $web; uwsgi_temp_path $web; scgi_temp_path $web;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    location / { default_type text/plain; return 200 "ok"; }
  }
}
CONF
nginx -c "$web/nginx.conf" -p "$web" -g 'daemon off;' &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null; rm -rf "$web"' EXIT
for _ in $(seq 50); do curl -s "http://127.0.0.1:$port/" >/dev/null && break; sleep 0.1; done
url="http://127.0.0.1:$port/reply"

"$build/inbound_threads_bench" "$folder" "$files" "$sets" "$commands" "$url" 2>/dev/null
echo "nginx ceiling for the same URL, wrk with one connection:"
wrk -t1 -c1 -d5s "$url?from=447700900&text=bench" | grep -E "Requests/sec|Latency"
