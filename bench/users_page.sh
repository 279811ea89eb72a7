#!/usr/bin/env bash
# The SMS Users page's first showing over 100,000 accounts (by default) on a
# release build: the account file opened and every account listed, three
# runs. The accounts are stored in one transaction beside the account file's
# own writer, which stores one at a time.
# Usage: bench/users_page.sh [count]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
source "$root/bench/lib.sh"
build_config_bench users_page tarsk-account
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
