#!/usr/bin/env bash
# Modem reception against the fake modem (tests/modem/fake_modem.py) on a
# pseudo-terminal: messages per second read, decoded, stored and deleted from
# a storage of 255 entries, +CMT indications per second through FilterCMT,
# beside the fake's own ceiling (bare AT round trips per second). Inbound
# files are made durable as in service, so put the data folder on the disk
# the gateway would use.
# Usage: bench/modem_receive.sh [runs (default 3)] [data folder (default a fresh one under $TMPDIR)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
layers="tarsk_gateway_links tarsk_gateway_routing tarsk_gateway_core tarsk_accounts tarsk_http tarsk_queue
        tarsk_encoding tarsk_settings tarsk_text tarsk_frame tarsk_platform"
# shellcheck disable=SC2086
cmake --build "$build" --target $layers Dorvane >/dev/null
libs=""
for l in $layers; do libs="$libs $build/lib$l.a"; done
# shellcheck disable=SC2086
c++ -std=c++20 -O2 -I"$root" "$root/bench/modem_receive_bench.cpp" -Wl,--start-group $libs -Wl,--end-group \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lssl -lcrypto -lpthread -ldl -lrt -o "$build/modem_receive_bench"
folder="${2:-$(mktemp -d "${TMPDIR:-/tmp}/tarsk-bench-modem-XXXXXX")}"
echo "inbound files in $folder ($(stat -f -c %T "$(dirname "$folder")"))"
# The trace lines every step writes to the console are dropped here.
TARSK_SOURCE="$root" "$build/modem_receive_bench" "$folder" "${1:-3}" 2>/dev/null
