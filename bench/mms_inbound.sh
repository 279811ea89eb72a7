#!/usr/bin/env bash
# Unpacks received MMS into header and part files (10,000 small messages and
# a 300 KB message of 10 parts, durable, one and eight threads) and turns WAP
# push datagrams into inbound files at paced rates beside a receiver that
# only counts; prints messages, megabytes, files and datagrams per second.
# Runs on the data folder's disk by default (a sync on a tmpfs costs nothing).
# Usage: bench/mms_inbound.sh [small messages (default 10000)] [folder (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_gateway_wap tarsk_gateway_core tarsk_accounts tarsk_shared Dorvane >/dev/null
lib() { find "$build" -name "lib$1.a" | head -1; }
c++ -std=c++20 -O2 -I"$root" "$root/bench/mms_inbound_bench.cpp" \
  -Wl,--start-group "$(lib tarsk_gateway_wap)" "$(lib tarsk_gateway_core)" "$(lib tarsk_accounts)" \
  "$(lib tarsk_shared)" "$(lib tarsk_platform)" -Wl,--end-group \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lssl -lcrypto -lpthread -ldl -lrt -o "$build/mms_inbound_bench"
base="${2:-${TARSK_DATA:-$root/data}}"
mkdir -p "$base"
folder="$(mktemp -d "$base/mms-bench-XXXXXX")"
trap 'rm -rf "$folder"' EXIT
echo "files in $folder ($(stat -f -c %T "$folder"))"
# The trace lines go to standard error on every call, as in the gateway's console.
"$build/mms_inbound_bench" "${1:-10000}" "$folder/" 2>/dev/null
