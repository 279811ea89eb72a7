#!/usr/bin/env bash
# Requests per second and p99 latency of the configuration program's status
# view (/state, the view published after each act, handed out as it is)
# beside the gateway's /ADMIN/XMLSTATUS (figures read at each request), on
# one data folder with 200 configured links and 100,000 queue files: wrk
# with 1 and 4 connections on each (release build). Then the round trip of
# an act (/event: posted, taken by the UI thread, answered with the new
# view), p50 and p99 with one connection.
# Usage: bench/config_ui.sh [wrk seconds (default 5)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
seconds="${1:-5}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target Tarsk Tarsks >/dev/null

source "$root/bench/lib.sh"

# ---- The data: 200 links (their SMSC refuses at once), 100,000 queue files ----
data="$work/data/"
mkdir -p "$data/Q/MMSQ__bench"
web_port="$(free_port)"
{
  printf '[TARSK]\r\nWebPort=%s\r\nAdminUser=bench\r\nAdminPasswordModify=bench\r\n' "$web_port"
  for n in $(seq 1 200); do printf 'Modem%d=SMPP - 127.0.0.1:%d\r\n' "$n" "$n"; done
} >"$data/TARSK.INI"
python3 - "$data/Q/MMSQ__bench" <<'PY'
import os, sys
folder = sys.argv[1]
for n in range(100000):
    with open(os.path.join(folder, "%08X.REQ" % n), "w") as f:
        f.write("[SMS]\r\nPhoneNumber=+1555%07d\r\nText=queued\r\n" % n)
PY

# ---- The gateway (for /ADMIN/XMLSTATUS) and the configuration program ----
TARSK_DATA="$data" "$build/bin/Tarsks" >"$work/gateway.log" 2>&1 &
pids+=($!)
wait_port "$web_port" 400
ui_port="$(free_port)"
TARSK_DATA="$data" TARSK_UI_PORT="$ui_port" "$build/bin/Tarsk" >"$work/tarsk.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 400); do grep -q '^Configuration: ' "$work/tarsk.log" && break; sleep 0.05; done
address="$(sed -n 's/^Configuration: //p' "$work/tarsk.log" | head -1)"
cookie="$(curl -s -D - -o /dev/null "$address" | sed -n 's/^Set-Cookie: \(TARSKUI=[0-9a-f]*\);.*/\1/p')"
csrf="$(curl -s -b "$cookie" "http://127.0.0.1:$ui_port/" | sed -n 's/.*name="tarsk-csrf" content="\([0-9a-f]*\)".*/\1/p')"

# wrk's p99 in milliseconds and its rate: "requests/s p99-ms".
figures() {
  awk '/Requests\/sec/ { r = $2 }
       /^ +(50|99)%/ { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }; p[$1] = v }
       END { printf "%.0f %.2f %.2f\n", r, p["50%"], p["99%"] }'
}
run() {  # URL CONNECTIONS [wrk arguments...]
  local url="$1" c="$2"
  shift 2
  wrk -t "$c" -c "$c" -d "${seconds}s" --latency "$@" "$url" | figures
}

printf "%-12s %14s %10s %14s %10s %7s\n" connections "view req/s" "view p99" "XML req/s" "XML p99" ratio
for c in 1 4; do
  read -r vr _ vp < <(run "http://127.0.0.1:$ui_port/state" "$c" -H "Cookie: $cookie")
  read -r xr _ xp < <(run "http://127.0.0.1:$web_port/ADMIN/XMLSTATUS" "$c" -H "Authorization: Basic $(printf bench:bench | base64)")
  ratio="$(awk -v a="$vr" -v b="$xr" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
  printf "%-12s %14s %8sms %14s %8sms %7s\n" "$c" "$vr" "$vp" "$xr" "$xp" "$ratio"
done

# An act's round trip: a tab chosen, taken by the UI thread, the new view back.
cat >"$work/act.lua" <<LUA
wrk.method = "POST"
wrk.headers["Cookie"] = "$cookie"
wrk.headers["X-Tarsk-CSRF"] = "$csrf"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
local n = 0
request = function()
  n = n + 1
  return wrk.format(nil, nil, nil, "window=sheet&action=tab&value=" .. (n % 5))
end
LUA
read -r ar ap50 ap99 < <(run "http://127.0.0.1:$ui_port/event" 1 -s "$work/act.lua")
printf "act round trip: %s acts/s, p50 %sms, p99 %sms (1 connection)\n" "$ar" "$ap50" "$ap99"
curl -s -o /dev/null -b "$cookie" -H "X-Tarsk-CSRF: $csrf" --data 'window=sheet&action=cancel' "http://127.0.0.1:$ui_port/event" || true
