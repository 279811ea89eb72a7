# What the benchmark scripts share: a scratch folder removed at exit with the
# processes they started (append their pids to pids), a free local port, a
# wait until a port accepts, nginx as a peer, and the build of a benchmark of
# the configuration program. Sourced after root (and build) are set.
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# wait_port PORT [TRIES]: tries 50 ms apart, 200 unless given.
wait_port() {
  for _ in $(seq 1 "${2:-200}"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# start_nginx PORT WORKERS SERVER-LINES [HTTP-LINES]: nginx on 127.0.0.1:PORT
# with its files in $work/nginx, the lines given inside its server block (and
# its http block); returns once the port accepts.
start_nginx() {
  mkdir -p "$work/nginx"
  cat >"$work/nginx.conf" <<CONF
worker_processes $2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  ${4:-}
  server { listen 127.0.0.1:$1; $3 }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx.conf" -g 'daemon off; user root;' &
  pids+=($!)
  wait_port "$1"
}

# build_config_bench NAME [TARGET...]: bench/NAME_bench.cpp against the
# configuration program's layers of the release build in $build, as
# $build/NAME_bench; the targets given are built too.
build_config_bench() {
  local name="$1"
  shift
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-3}" --target tarsk_shared Dorvane tarsk_config_pages tarsk_config_service tarsk_config_frame \
    tarsk_platform "$@" >/dev/null
  lib() { find "$build" -name "lib$1.a" | head -1; }
  c++ -std=c++20 -O2 -I"$root" "$root/bench/${name}_bench.cpp" \
    "$(lib tarsk_config_pages)" "$(lib tarsk_config_service)" "$(lib tarsk_config_frame)" "$(lib tarsk_shared)" \
    "$(lib tarsk_platform)" -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt \
    -o "$build/${name}_bench"
}
