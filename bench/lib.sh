# What the benchmark scripts share: a scratch folder and a folder for peers'
# records, removed at exit with the processes they started (append their pids
# to pids), a free local port, a wait until a port accepts, nginx as a peer, a
# program folder without one library, a settled disk and a line naming it,
# and the builds of a benchmark of the centre's core or of the configuration
# program.
# Sourced after root (and build) are set.
work="$(mktemp -d)"
# A peer's records (a sink's log of what it received) off the disk under
# test where there is a memory file system: every sync of ours would write
# them back, and a real peer's disk is its own.
records="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d -p "$work")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "$records"
}
trap cleanup EXIT

# ext4_without_journal: true when $work is on ext4 that keeps no journal.
ext4_without_journal() {
  local source type
  read -r source type < <(findmnt -no SOURCE,FSTYPE -T "$work")
  [ "$type" = ext4 ] && ! compgen -G "/proc/fs/jbd2/${source##*/}-*" >/dev/null
}

# settle_disk: what is dirty written back, then, on ext4 without a journal, a
# minute's wait. There ext4 allocating an inode passes over each inode freed
# in the last minute (six while its table block is unwritten), so a run
# started just after a large deletion (an earlier row's or bench's) would
# time that search.
settle_disk() {
  sync
  if ext4_without_journal; then sleep 65; fi
}

# disk_line: the file system holding $work, whether ext4 keeps a journal on
# it, and its mount options. Without a journal every sync writes each changed
# block in place and each new inode is searched past the inodes freed in the
# last minute: the figures of a bench that syncs depend on it.
disk_line() {
  local source type options journal=""
  read -r source type options < <(findmnt -no SOURCE,FSTYPE,OPTIONS -T "$work")
  if [ "$type" = ext4 ]; then
    journal=", journal"
    ext4_without_journal && journal=", no journal"
  fi
  echo "disk: $source ($type$journal; $options)"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# wait_port PORT [TRIES]: tries 50 ms apart, 200 unless given.
wait_port() {
  for _ in $(seq 1 "${2:-200}"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# centre_bench NAME LIBRARY-FOLDER OUTPUT: bench/NAME_bench.cpp linked against
# the centre's core of the release build in $build, finding its shared
# libraries in LIBRARY-FOLDER when it runs.
centre_bench() {
  local libs
  libs="$(find "$build" -name 'libtarsk_centre_core.a' | head -1) $(find "$build" -name 'libtarsk_shared.a' | head -1)"
  libs="$libs $(find "$build" -name 'libtarsk_platform.a' | head -1)"
  c++ -std=c++20 -O2 -I"$root" "$root/bench/$1_bench.cpp" -Wl,--start-group $libs -Wl,--end-group \
    -L"$build/bin" -lPavodll -lDorvane -Wl,-rpath,"$2" -lssl -lcrypto -lpthread -ldl -lrt -o "$3"
}

# without_library NAME: a folder in $work holding the files of $build/bin but
# lib<NAME>.so, to link a copy of a bench against (-Wl,-rpath) that runs as
# if that library were not installed; prints the folder.
without_library() {
  local folder="$work/without-$1"
  mkdir -p "$folder"
  for f in "$build/bin"/*; do [ "${f##*/}" = "lib$1.so" ] || ln -sf "$f" "$folder/"; done
  echo "$folder"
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

# smsc_sink NAME [OPTION...]: a node-smpp SMSC (tests/gateway/smsc_link_peer.js)
# writing its events to $records/NAME.sink; sets smsc_port.
smsc_sink() {
  local out="$records/$1.sink"
  shift
  NODE_PATH="$root/tests/node/node_modules" node "$root/tests/gateway/smsc_link_peer.js" "$@" >"$out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 1 400); do grep -q listening "$out" 2>/dev/null && break; sleep 0.05; done
  smsc_port=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["port"])' "$out")
}

# sink_binds NAME: the binds the sink NAME has had so far.
sink_binds() {
  local n
  n=$(grep -c '"event":"bind"' "$records/$1.sink" 2>/dev/null || true)
  echo "${n:-0}"
}
# wait_bind NAME BEFORE: until the sink NAME has had more than BEFORE binds
# (10 s at most).
wait_bind() {
  for _ in $(seq 1 200); do [ "$(sink_binds "$1")" -gt "$2" ] && return 0; sleep 0.05; done
  return 1
}

# start_kannel_ppg SMSC_PORT PPG_URL: Kannel's bearerbox with one SMPP link to
# the SMSC and wapbox with its push proxy (trusted, from 127.0.0.1) on a free
# port, files in $work/kannel; sets ppg to that port once the link is bound.
# False, with the reason, when one of them did not start.
start_kannel_ppg() {
  local admin wapbox_port smsbox
  admin="$(free_port)"; wapbox_port="$(free_port)"; ppg="$(free_port)"; smsbox="$(free_port)"
  mkdir -p "$work/kannel"
  cat >"$work/kannel/kannel.conf" <<EOF
group = core
admin-port = $admin
admin-password = x
wapbox-port = $wapbox_port
smsbox-port = $smsbox
box-allow-ip = 127.0.0.1
log-file = "$work/kannel/bearerbox.log"
log-level = 2

group = smsc
smsc = smpp
smsc-id = sink
host = 127.0.0.1
port = $1
transceiver-mode = true
smsc-username = kannel
smsc-password = secret
system-type = ""

group = wapbox
bearerbox-host = 127.0.0.1
log-file = "$work/kannel/wapbox.log"
log-level = 2

# Never started: bearerbox wants the group with an SMSC configured.
group = smsbox
bearerbox-host = 127.0.0.1

group = ppg
ppg-url = $2
ppg-port = $ppg
concurrent-pushes = 1024
users = 1
trusted-pi = true
ppg-allow-ip = 127.0.0.1
EOF
  bearerbox "$work/kannel/kannel.conf" >"$work/kannel/bearerbox.out" 2>&1 &
  pids+=($!)
  wait_port "$wapbox_port" 400 || { echo "kannel: bearerbox did not start"; grep -m3 -E "ERROR|PANIC" "$work/kannel/bearerbox.out"; return 1; }
  wapbox "$work/kannel/kannel.conf" >"$work/kannel/wapbox.out" 2>&1 &
  pids+=($!)
  wait_port "$ppg" 400 || { echo "kannel: wapbox did not open its push proxy port"; tail -5 "$work/kannel/"*.out; return 1; }
  sleep 2  # the SMPP bind
}
