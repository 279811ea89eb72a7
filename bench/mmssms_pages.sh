#!/usr/bin/env bash
# Pages for phones without MMS: "SMS::" deliveries with their pages (1 and 8
# threads) beside the same files published with one flush wait each, and
# previews through ConvertImage beside ImageMagick's convert run directly.
# Prints one line a row with the ratio ours/floor and the device writes a
# delivery of each side; then the deliveries' rows again without Dunmer.
# Usage: bench/mmssms_pages.sh [deliveries per row (default 200)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target tarsk_shared tarsk_centre_core Dorvane Pavodll Dunmer >/dev/null
centre_bench mmssms_pages "$build/bin" "$build/mmssms_pages_bench"
echo "files in $work, $(nproc) cores, $(uname -r)"
disk_line
mkdir -p "$work/data/VASPOUT/bench" "$work/images"
# No gateway answers on port 1: every code text waits in the notification queue.
printf '[PAVO]\r\nNokia3510Compatible=No\r\n' > "$work/data/PAVO.INI"
printf '[TARSK]\r\nWebPort=1\r\n' > "$work/data/TARSK.INI"
printf '[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerURL=http://mms.example/\r\n' > "$work/data/VASPOUT/bench/VASP.INI"
convert -size 1600x1200 plasma:fractal "$work/images/in.jpg"
settle_disk
TARSK_DATA="$work/data/" "$build/mmssms_pages_bench" "${1:-200}" "$work/images/" "$build/bin/ImageBin/" 2>/dev/null
# The deliveries again without Dunmer (a copy of the bench that finds no such
# library, so no message's id is stored): what the id store costs a row.
bare="$(without_library Dunmer)"
centre_bench mmssms_pages "$bare" "$bare/mmssms_pages_bench"
mkdir -p "$work/bare"
cp -r "$work/data/PAVO.INI" "$work/data/TARSK.INI" "$work/data/VASPOUT" "$work/bare/"
TARSK_DATA="$work/bare/" "$bare/mmssms_pages_bench" "${1:-200}" 2>/dev/null | sed 's/^/without Dunmer: /'
