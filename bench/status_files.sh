#!/usr/bin/env bash
# A message's status-file writes (create, one append, ten marks; 1 and 16
# threads) against the same bytes published with one flush, and reservations
# with their give-backs on a multimedia user against a gateway account (16
# threads in two processes); prints the rates and their ratios. The goal's
# ratio is against the group-flush floor: the median of five alternating
# rounds, each printed. The fsync-per-file floor beside it shows what one
# durable file costs on this disk.
# Runs on the data folder's disk by default (a sync on a tmpfs costs nothing).
# Usage: bench/status_files.sh [messages per round (default 500)] [folder (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_shared Dorvane Pavodll >/dev/null
libs="$(find "$build" -name 'libtarsk_shared.a' | head -1) $(find "$build" -name 'libtarsk_platform.a' | head -1)"
c++ -std=c++20 -O2 -I"$root" "$root/bench/status_files_bench.cpp" "$root/centre/core/message_status.cpp" \
  -Wl,--start-group $libs -Wl,--end-group \
  -L"$build/bin" -lDorvane -lPavodll -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt -o "$build/status_files_bench"
base="${2:-${TARSK_DATA:-$root/data}}"
mkdir -p "$base"
folder="$(mktemp -d "$base/status-files-XXXXXX")"
trap 'rm -rf "$folder"' EXIT
echo "files in $folder ($(stat -f -c %T "$folder")), $(nproc) cores, $(uname -r)"
TARSK_DATA="$folder/data" "$build/status_files_bench" "${1:-500}" 2>/dev/null
