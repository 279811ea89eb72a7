#!/usr/bin/env bash
# The centre's callbacks through one keep-alive pool to nginx (1 and 16
# threads) beside wrk -c 1 and -c 16 on the same URL, and the base64 and
# quoted-printable encoders and part decoders over one 50 MB file beside
# coreutils base64; prints the rates and their ratios.
# Usage: bench/centre_io.sh [seconds per HTTP row (default 3)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_shared Dorvane >/dev/null
libs="$(find "$build" -name 'libtarsk_shared.a' | head -1) $(find "$build" -name 'libtarsk_platform.a' | head -1)"
c++ -std=c++20 -O2 -I"$root" "$root/bench/centre_io_bench.cpp" -Wl,--start-group $libs -Wl,--end-group \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt -o "$build/centre_io_bench"
seconds="${1:-3}"
echo "$(nproc) cores, $(uname -r)"
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

# ---- Callbacks through one pool against wrk ----
port="$(free_port)"
mkdir -p "$work/site"
echo "Accepted" > "$work/site/answer.txt"
start_nginx "$port" 2 "root $work/site; location / { default_type text/plain; }" "keepalive_requests 1000000;"
url="http://127.0.0.1:$port/answer.txt"
for c in 1 16; do
  ours="$(TARSK_DATA="$work" "$build/centre_io_bench" callbacks "$url" "$c" "$seconds" 2>/dev/null)"
  echo "$ours"
  rate="$(echo "$ours" | awk '{print $4}')"
  threads=$(( c < 4 ? c : 4 ))
  wrk_rate="$(wrk -t "$threads" -c "$c" -d "${seconds}s" "$url" | awk '/Requests\/sec/ {print $2}')"
  echo "wrk -c $c ${wrk_rate} requests/s; ratio $(ratio "$rate" "$wrk_rate")"
done

# ---- Transfer encodings against coreutils base64 ----
head -c 50000000 /dev/urandom > "$work/data.bin"
started=$(date +%s.%N); base64 -w 80 "$work/data.bin" > "$work/data.b64"; ended=$(date +%s.%N)
enc="$(python3 -c "print(f'{50/($ended-$started):.1f}')")"
started=$(date +%s.%N); base64 -d "$work/data.b64" > "$work/data.out"; ended=$(date +%s.%N)
dec="$(python3 -c "print(f'{50/($ended-$started):.1f}')")"
echo "coreutils base64 encode $enc MB/s, decode $dec MB/s"
TARSK_DATA="$work" "$build/centre_io_bench" codecs "$work/data.bin" "$work/" 2>/dev/null | while read -r name rate unit; do
  reference="$enc"
  case "$name" in *Decode*) reference="$dec" ;; esac
  echo "$name $rate $unit; ratio to coreutils $(ratio "$rate" "$reference")"
done
