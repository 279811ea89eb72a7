#!/usr/bin/env bash
# The centre's frame against the gateway's: log lines and route counter adds
# per second (1 and 16 threads, on the same disk), and, for both programs,
# the time from start to listeners bound and from SIGTERM to exit (median
# of 7 restarts each on a data folder an earlier run made, as the service
# host restarts them). Ratios of centre to gateway are printed beside.
# Usage: bench/centre_frame.sh [log lines per row] [folder for the files (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_shared Dorvane Pavo Tarsks Tarsknt >/dev/null
libs="$(find "$build" -name 'libtarsk_shared.a' | head -1) $(find "$build" -name 'libtarsk_platform.a' | head -1)"
c++ -std=c++20 -O2 -I"$root" "$root/bench/centre_frame_bench.cpp" $libs \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt -o "$build/centre_frame_bench"
folder="${2:-${TARSK_DATA:-$root/data}}"
mkdir -p "$folder"
work=$(mktemp -d "$folder/bench-centre-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "files in $work ($(stat -f -c %T "$work")), $(nproc) cores, $(uname -r)"
TARSK_DATA="$work/logs" "$build/centre_frame_bench" "${1:-200000}"

python3 - "$build/bin" "$work" <<'PY'
import os, signal, socket, statistics, subprocess, sys, time
bin_dir, work = sys.argv[1], sys.argv[2]

def free_port():
    s = socket.socket(); s.bind(("", 0)); port = s.getsockname()[1]; s.close(); return port

def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close(); return True
    except OSError:
        return False

def one_run(program, n):
    data = os.path.join(work, program)
    os.makedirs(data, exist_ok=True)
    web = free_port()
    with open(os.path.join(data, "TARSK.INI"), "w") as f:
        f.write(f"[TARSK]\r\nWebMenu=No\r\nWebPort={web if program == 'Tarsks' else free_port()}\r\nSMPPPort={free_port()}\r\n")
    with open(os.path.join(data, "PAVO.INI"), "w") as f:
        f.write(f"[PAVO]\r\nWebPort={web}\r\nSMTPPort={free_port()}\r\n")
    env = dict(os.environ, TARSK_DATA=data)
    start = time.monotonic()
    p = subprocess.Popen([os.path.join(bin_dir, program)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not listening(web):
        if p.poll() is not None: raise SystemExit(f"{program} ended at start")
        time.sleep(0.002)
    bound = time.monotonic() - start
    events = os.path.join(data, "EVENTLOG.LOG")
    while (open(events).read() if os.path.exists(events) else "").count(" service started.") < n + 1:
        time.sleep(0.01)
    stop = time.monotonic()
    p.send_signal(signal.SIGTERM)
    p.wait(120)
    return bound, time.monotonic() - stop

# The two programs take turns, so that the machine's other work weighs on both alike.
runs = {"Tarsks": [], "Pavo": []}
for program in runs:
    one_run(program, 0)  # makes the data folder's stores
for n in range(1, 8):
    for program in runs:
        runs[program].append(one_run(program, n))
results = {p: (statistics.median(r[0] for r in rs), statistics.median(r[1] for r in rs)) for p, rs in runs.items()}
for i, what in enumerate(("start to listeners bound", "SIGTERM to exit")):
    g, c = results["Tarsks"][i], results["Pavo"][i]
    print(f"{what:28s} centre {c * 1000:8.1f} ms  gateway {g * 1000:8.1f} ms  ratio {c / g:.2f}")
PY
