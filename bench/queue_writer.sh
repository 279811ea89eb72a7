#!/usr/bin/env bash
# Builds the text of queue files with the writers (a web submission, a
# received message, an SMPP server submission, a whole record) N times each
# (1,000,000 by default) and prints the time per file beside the floor of
# appending the same bytes by hand. No file is written: this is the writers'
# own cost, which the file system's hides in the other benchmarks.
# Usage: bench/queue_writer.sh [count]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_shared Dorvane >/dev/null
libs="$(find "$build" -name 'libtarsk_shared.a' | head -1) $(find "$build" -name 'libtarsk_platform.a' | head -1)"
c++ -std=c++20 -O2 -I"$root" "$root/bench/queue_writer_bench.cpp" $libs \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt -o "$build/queue_writer_bench"
"$build/queue_writer_bench" "${1:-1000000}"
