#!/usr/bin/env bash
# The centre's header files and character sets: ParseMMSMessageToFile of
# 30 KB and 300 KB five-part PDUs (each durable, 1 and 8 threads) against
# the same files published with one flush by a minimal loop, and
# ConvertCharsetToUTF8 of 10 MB iso-8859-1 and shift_jis texts against one
# iconv(3) call; prints the rates and their ratios.
# Runs on the data folder's disk by default (a sync on a tmpfs costs nothing).
# Usage: bench/mms_to_file.sh [messages per 30 KB row (default 300)] [folder (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_shared Dorvane >/dev/null
libs="$(find "$build" -name 'libtarsk_shared.a' | head -1) $(find "$build" -name 'libtarsk_platform.a' | head -1)"
c++ -std=c++20 -O2 -I"$root" "$root/bench/mms_to_file_bench.cpp" "$root/centre/core/character_sets.cpp" \
  -Wl,--start-group $libs -Wl,--end-group \
  -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt -o "$build/mms_to_file_bench"
base="${2:-${TARSK_DATA:-$root/data}}"
mkdir -p "$base"
folder="$(mktemp -d "$base/mms-to-file-XXXXXX")"
trap 'rm -rf "$folder"' EXIT
echo "files in $folder ($(stat -f -c %T "$folder")), $(nproc) cores, $(uname -r)"
# The trace lines go to standard error on every call.
TARSK_DATA="$folder/data" "$build/mms_to_file_bench" "${1:-300}" "$folder/" 2>/dev/null
