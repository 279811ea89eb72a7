#!/usr/bin/env bash
# The outbound queue viewer's first page over 100,000 queue files (by
# default) on a release build: the time the dialog takes to open, three runs
# (the first with a cold cache of the files' pages where the disk has one).
# Usage: bench/queue_viewer.sh [count]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_shared Dorvane tarsk_config_pages tarsk_config_service tarsk_config_frame \
  tarsk_platform >/dev/null
lib() { find "$build" -name "lib$1.a" | head -1; }
c++ -std=c++20 -O2 -I"$root" "$root/bench/queue_viewer_bench.cpp" \
  "$(lib tarsk_config_pages)" "$(lib tarsk_config_service)" "$(lib tarsk_config_frame)" "$(lib tarsk_shared)" \
  "$(lib tarsk_platform)" -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt \
  -o "$build/queue_viewer_bench"
source "$root/bench/lib.sh"
TARSK_DATA="$work/data/" "$build/queue_viewer_bench" "${1:-100000}"
