#!/usr/bin/env bash
# The delivery engine: DeliverMMSMessage with phone recipients (1, 4 and 16
# threads; 30 KB and 300 KB; one recipient and ten), every call durable
# before it returns, beside the same files published by a minimal loop with
# one flush wait a message, and fio (fsync=1) writing as many files as a
# cross-check. Then retrieval marks with their reports (1 and 8 threads)
# beside the same two files published with one flush wait a mark. Prints one
# line a row with the ratio engine/floor.
# Usage: bench/delivery_engine.sh [messages per row (default 200)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target tarsk_shared tarsk_centre_core Dorvane Pavodll >/dev/null
libs="$(find "$build" -name 'libtarsk_centre_core.a' | head -1) $(find "$build" -name 'libtarsk_shared.a' | head -1)"
libs="$libs $(find "$build" -name 'libtarsk_platform.a' | head -1)"
for bench in delivery_engine retrieval_marks; do
  c++ -std=c++20 -O2 -I"$root" "$root/bench/${bench}_bench.cpp" -Wl,--start-group $libs -Wl,--end-group \
    -L"$build/bin" -lPavodll -lDorvane -Wl,-rpath,"$build/bin" -lssl -lcrypto -lpthread -ldl -lrt \
    -o "$build/${bench}_bench"
done
messages="${1:-200}"
echo "files in $work ($(stat -f -c %T "$work")), $(nproc) cores, $(uname -r)"
mkdir -p "$work/data"
printf '[PAVO]\r\nNokia3510Compatible=No\r\n' > "$work/data/PAVO.INI"
TARSK_DATA="$work/data/" "$build/delivery_engine_bench" "$messages" 2>/dev/null
# Retrieval marks with their reports, against the same two files published with one flush.
mkdir -p "$work/marks"
printf '[PAVO]\r\nDomainName=mmsc.example\r\n' > "$work/marks/PAVO.INI"
TARSK_DATA="$work/marks/" "$build/retrieval_marks_bench" "$messages" 2>/dev/null
if command -v fio >/dev/null; then
  fio --name=floor --directory="$work" --rw=write --bs=32k --size=32k --nrfiles=1 --numjobs=4 --fsync=1 \
      --loops="$messages" --group_reporting 2>/dev/null | awk '/IOPS=/ {print "fio 32 KB files, fsync=1, 4 jobs:", $2}'
else
  echo "fio: not installed (Debian fio)"
fi
