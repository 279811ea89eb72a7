# What the benchmark scripts share: a scratch folder removed at exit with the
# processes they started (append their pids to pids), a free local port, a
# wait until a port accepts, and nginx as a peer. Sourced after root is set.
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
