#!/usr/bin/env bash
# Windowed SMPP submission through the release build of libCorvale.so to a
# loopback sink that answers at once; prints submit_sm per second for window
# sizes 1, 10 and 100 beside a raw client's floor on the same sink.
# Usage: bench/smpp_window.sh [messages per run]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target Corvale Halvec >/dev/null
c++ -std=c++20 -O2 -I"$root" "$root/bench/smpp_window_bench.cpp" -lpthread -ldl -o "$build/smpp_window_bench"
# The library echoes its trace lines on standard error; only the figures matter here.
"$build/smpp_window_bench" "${1:-20000}" "$build/bin" 2>/dev/null
