#!/usr/bin/env bash
# Creates, scans, loads and deletes queue files (100,000 by default) and prints
# files per second for each step, beside the bare system-call floor. Creation
# is measured not durable, with a sync per file, and through the group flush
# with 1 and 16 writers, on the data folder's disk by default (a sync on a
# tmpfs costs nothing, so figures there say nothing about durability).
# Usage: bench/queue_files.sh [count] [folder for the files (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_shared Dorvane >/dev/null
libs="$(find "$build" -name 'libtarsk_shared.a' | head -1) $(find "$build" -name 'libtarsk_platform.a' | head -1)"
c++ -std=c++20 -O2 -I"$root" "$root/bench/queue_files_bench.cpp" $libs \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt -o "$build/queue_files_bench"
folder="${2:-${TARSK_DATA:-$root/data}}"
mkdir -p "$folder"
echo "files in $folder ($(stat -f -c %T "$folder"))"
"$build/queue_files_bench" "${1:-100000}" "$folder"
