#!/usr/bin/env bash
# The centre's callbacks through one keep-alive pool to nginx (1 and 16
# threads) beside wrk -c 1 and -c 16 on the same URL, and the base64 and
# quoted-printable encoders and part decoders over one 50 MB file beside
# coreutils base64. Each side runs in alternating rounds (which goes first
# alternates too), so that a change of clock or disk state between runs
# falls on both; every round's figures are printed, and each row's ratio is
# the median of its rounds' ratios, which one slow round cannot swing.
# Usage: bench/centre_io.sh [seconds per HTTP round (default 1)] [rounds (default 5)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target tarsk_shared Dorvane >/dev/null
libs="$(find "$build" -name 'libtarsk_shared.a' | head -1) $(find "$build" -name 'libtarsk_platform.a' | head -1)"
c++ -std=c++20 -O2 -I"$root" "$root/bench/centre_io_bench.cpp" -Wl,--start-group $libs -Wl,--end-group \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt -o "$build/centre_io_bench"
seconds="${1:-1}"
rounds="${2:-5}"
echo "$(nproc) cores, $(uname -r), $rounds rounds"
# Every round's figures as "row ours reference" lines, summed up at the end.
figures="$work/figures"
: >"$figures"

# ---- Callbacks through one pool against wrk ----
port="$(free_port)"
mkdir -p "$work/site"
echo "Accepted" > "$work/site/answer.txt"
start_nginx "$port" 2 "root $work/site; location / { default_type text/plain; }" "keepalive_requests 1000000;"
url="http://127.0.0.1:$port/answer.txt"
# One side's rate with c connections (wrk with up to 4 threads).
ours_run() { TARSK_DATA="$work" "$build/centre_io_bench" callbacks "$url" "$c" "$seconds" 2>/dev/null | awk '{print $4}'; }
wrk_run() { wrk -t $(( c < 4 ? c : 4 )) -c "$c" -d "${seconds}s" "$url" | awk '/Requests\/sec/ {print $2}'; }
for c in 1 16; do
  for r in $(seq 1 "$rounds"); do
    if (( r % 2 )); then rate="$(ours_run)"; wrk_rate="$(wrk_run)"; else wrk_rate="$(wrk_run)"; rate="$(ours_run)"; fi
    echo "  round $r: callbacks $c thread(s) $rate requests/s, wrk -c $c $wrk_rate requests/s"
    echo "callbacks_${c}_thread(s) $rate $wrk_rate" >>"$figures"
  done
done

# ---- Transfer encodings against coreutils base64 ----
head -c 50000000 /dev/urandom > "$work/data.bin"
# coreutils encoding then decoding the file, each on a fresh output file: "encode decode" in MB/s.
coreutils_run() {
  local t0 t1 t2
  rm -f "$work/data.b64" "$work/data.out"
  t0=$EPOCHREALTIME; base64 -w 80 "$work/data.bin" > "$work/data.b64"
  t1=$EPOCHREALTIME; base64 -d "$work/data.b64" > "$work/data.out"
  t2=$EPOCHREALTIME
  python3 -c "import sys; a, b, c = map(float, sys.argv[1:]); print(f'{50 / (b - a):.1f} {50 / (c - b):.1f}')" "$t0" "$t1" "$t2"
}
ours_codecs() {
  rm -f "$work"/codec.*
  TARSK_DATA="$work" "$build/centre_io_bench" codecs "$work/data.bin" "$work/codec." 2>/dev/null
}
for r in $(seq 1 "$rounds"); do
  if (( r % 2 )); then ours="$(ours_codecs)"; reference="$(coreutils_run)"; else reference="$(coreutils_run)"; ours="$(ours_codecs)"; fi
  read -r enc dec <<<"$reference"
  echo "  round $r: coreutils base64 encode $enc MB/s, decode $dec MB/s;" $(echo "$ours" | awk '{printf "%s %s,", $1, $2}')
  echo "$ours" | while read -r name rate _; do
    case "$name" in *Decode*) echo "$name $rate $dec" ;; *) echo "$name $rate $enc" ;; esac
  done >>"$figures"
done

# ---- One line per row: the medians of the rounds ----
python3 - "$figures" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, ours, reference = line.split()
    rows.setdefault(name, []).append((float(ours), float(reference)))
for name, runs in rows.items():
    ratios = [o / r for o, r in runs]
    ours = statistics.median(o for o, _ in runs)
    reference = statistics.median(r for _, r in runs)
    unit, peer = ("requests/s", "wrk") if name.startswith("callbacks") else ("MB/s", "coreutils")
    print(f"{name.replace('_', ' ')} {ours:.1f} {unit} (median), {peer} {reference:.1f}; "
          f"ratio {statistics.median(ratios):.2f} (median of {len(ratios)} rounds' ratios,"
          f" {min(ratios):.2f} to {max(ratios):.2f})")
PY
