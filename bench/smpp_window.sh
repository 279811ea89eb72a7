#!/usr/bin/env bash
# Windowed SMPP submission through the release build of libCorvale.so to a
# loopback sink that answers at once; prints submit_sm per second for window
# sizes 1, 10 and 100 beside a raw client's floor on the same sink.
# With "node" as second argument it prints instead the round-trip floor of the
# node-smpp SMSC the link benchmarks submit to (tests/gateway/smsc_link_peer.js,
# as bench/http_submit.sh starts it), one submission at a time: the library's
# synchronous submission and a raw client's pre-built PDUs.
# Usage: bench/smpp_window.sh [messages per run] [node]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target Corvale Halvec >/dev/null
c++ -std=c++20 -O2 -I"$root" "$root/bench/smpp_window_bench.cpp" -lpthread -ldl -o "$build/smpp_window_bench"
if [ "${2:-}" = node ]; then
  out="$(mktemp)"
  NODE_PATH="${TARSK_NODE_MODULES:-$root/tests/node/node_modules}" node "$root/tests/gateway/smsc_link_peer.js" >"$out" 2>/dev/null &
  peer=$!
  trap 'kill "$peer" 2>/dev/null; rm -f "$out"' EXIT
  for _ in $(seq 1 200); do grep -q '"listening"' "$out" && break; sleep 0.05; done
  port="$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$out" | head -1)"
  "$build/smpp_window_bench" "${1:-20000}" "$build/bin" "$port" 2>/dev/null
  exit 0
fi
# The library echoes its trace lines on standard error; only the figures matter here.
"$build/smpp_window_bench" "${1:-20000}" "$build/bin" 2>/dev/null
