#!/usr/bin/env bash
# The SMS Users page's first showing over 100,000 accounts (by default) on a
# release build: the account file opened and every account listed, three
# runs. The accounts are stored in one transaction beside the account file's
# own writer, which stores one at a time.
# Usage: bench/users_page.sh [count]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_shared Dorvane tarsk_config_pages tarsk_config_service tarsk_config_frame \
  tarsk_platform tarsk-account >/dev/null
lib() { find "$build" -name "lib$1.a" | head -1; }
c++ -std=c++20 -O2 -I"$root" "$root/bench/users_page_bench.cpp" \
  "$(lib tarsk_config_pages)" "$(lib tarsk_config_service)" "$(lib tarsk_config_frame)" "$(lib tarsk_shared)" \
  "$(lib tarsk_platform)" -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lcrypto -lpthread -ldl -lrt \
  -o "$build/users_page_bench"
source "$root/bench/lib.sh"
data="$work/data/"
mkdir -p "$data"
# One account made the ordinary way creates the file; the rest in one go.
TARSK_DATA="$data" "$build/bin/tarsk-account" bench0 pw >/dev/null
python3 - "$data/USERS.DB" "${1:-100000}" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
def record(n):
    name = b"user%06d" % n
    r = bytearray(522)
    r[0:len(name)] = name
    full = b"Bench User %d" % n
    r[102:102 + len(full)] = full
    return name.decode(), bytes(r)
with db:
    db.executemany("INSERT OR REPLACE INTO gateway_users(name, record) VALUES(?, ?)",
                   (record(n) for n in range(1, int(sys.argv[2]))))
PY
TARSK_DATA="$data" "$build/users_page_bench"
