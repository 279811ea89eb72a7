#!/usr/bin/env bash
# Installs what the build (and, with "test", the tests) need; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

need=(build-essential cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev
      libsqlite3-dev libssl-dev openssl sqlite3 python3 curl)
if [ "${1:-}" = test ]; then
  need+=(procps iproute2 netcat-openbsd)
  # Independent peers of the modem tests: a PDU decoder, a telnet terminal
  # server and modem clients.
  need+=(python3-gammu ser2net gsm-utils)
  # The independent MMS decoder of the MMS tests (text2pcap comes with it).
  need+=(tshark)
  # A real HTTP service centre for the HTTP link tests (bearerbox, smsbox,
  # fakesmsc), and a second, independent SMPP client for the SMPP server;
  # bearerbox and test_cimd2 are the UCP/EMI and CIMD2 peers too.
  need+=(kannel kannel-extras)
  # A proxy between the HTTP link and its service centre; nginx as an HTTPS
  # service centre (and, with wrk, the ceiling of the HTTP link and inbound benchmarks).
  need+=(tinyproxy nginx wrk)
  # The independent WBXML decoder and XML canonicaliser of the WBXML compiler tests.
  need+=(libwbxml2-utils libxml2-utils)
  # Node.js may come from elsewhere with its own npm; take Debian's only when absent.
  command -v node >/dev/null 2>&1 || need+=(nodejs)
  command -v npm >/dev/null 2>&1 || need+=(npm)
fi

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = test ] && [ -f tests/node/package.json ]; then
  # The SMSC and client peers of the protocol tests.
  if [ ! -d tests/node/node_modules ] || [ tests/node/package.json -nt tests/node/node_modules ]; then
    (cd tests/node && npm install --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
fi
