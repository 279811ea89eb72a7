#!/usr/bin/env bash
# The GSM modem link: BuildSMSSubmitPDU calls per second, the fake modem's own
# ceiling (AT+CMGS exchanges per second of a minimal client), and the queue
# drain of the release gateway through the fake answering at once
# (DelayAfterSend 0) in PDU and text mode, in messages per second. Real
# modems take a few messages a minute: the figures show the gateway is never
# the limit.
# Usage: bench/modem_link.sh [messages per run (default 500)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target Tarsks tarsk_shared >/dev/null
c++ -std=c++20 -O2 -I"$root" "$root/bench/modem_link_bench.cpp" "$build/libtarsk_gateway_links.a" \
  "$build/libtarsk_shared.a" "$build/libtarsk_platform.a" -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" \
  -lcrypto -lpthread -ldl -lrt -o "$build/modem_link_bench"
# The gateway and the library echo their trace lines on standard error; only the figures matter here.
"$build/modem_link_bench" "$root" "$build/bin" "${1:-500}" 2>/dev/null
