#!/usr/bin/env bash
# Delivery to e-mail and the MIME conversions: DeliverMMSToEMail of 30 KB and
# 300 KB five-part messages into the outbound spool (each durable) against the
# same mails published with one flush each by a minimal loop in the same
# folder, in alternating rounds; ConvertAMRtoWAV against SoX run directly on
# the same audio; ConvertMIMEToWSPMultipart of a 300 KB entity against
# Python's email parsing it. Prints rates and ratios.
# Usage: bench/mail_conversion.sh [messages per 30 KB row (default 200)] [folder (default $TARSK_DATA, else ./data)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target tarsk_shared Dorvane Pavodll AudioConverter >/dev/null
libs="$(find "$build" -name 'libtarsk_shared.a' | head -1) $(find "$build" -name 'libtarsk_platform.a' | head -1)"
core="$root/centre/core"
c++ -std=c++20 -O2 -I"$root" "$root/bench/mail_conversion_bench.cpp" "$core/email_delivery.cpp" "$core/audio_tools.cpp" \
  "$core/mime_to_wsp.cpp" "$core/centre_text.cpp" "$core/random_number.cpp" "$core/centre_counters.cpp" \
  "$core/centre_settings.cpp" "$core/translated_texts.cpp" \
  -Wl,--start-group $libs -Wl,--end-group \
  -L"$build/bin" -lPavodll -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt -o "$build/mail_conversion_bench"
base="${2:-${TARSK_DATA:-$root/data}}"
mkdir -p "$base"
folder="$(mktemp -d "$base/mail-conversion-XXXXXX")"
trap 'rm -rf "$folder"' EXIT
echo "files in $folder ($(stat -f -c %T "$folder")), $(nproc) cores, $(uname -r)"
# Python's email on the same 300 KB entity the program writes first.
TARSK_DATA="$folder/data" "$build/mail_conversion_bench" "${1:-200}" "$folder/" "$build/bin/AudioBin/" 2>/dev/null
python3 - "$folder/entity.mime" <<'PY'
import email, email.policy, sys, time
data = open(sys.argv[1], "rb").read()
n, start = 0, time.perf_counter()
while time.perf_counter() - start < 2:
    m = email.message_from_bytes(data, policy=email.policy.default)
    for p in m.walk():
        p.get_payload(decode=True)
    n += 1
rate = n / (time.perf_counter() - start)
mine = float(open(sys.argv[1] + ".rate").read())
print("MIME to WSP, 300 KB entity: %.1f/s; Python's email parsing it: %.1f/s; ratio %.2f" % (mine, rate, mine / rate))
PY
