#!/usr/bin/env bash
# Installs what the build (and, with "test", the tests) need; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

need=(build-essential cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev
      libsqlite3-dev libssl-dev openssl sqlite3 python3 curl
      imagemagick sox libsox-fmt-base)
if [ "${1:-}" = test ]; then
  need+=(procps iproute2 netcat-openbsd)
  # Independent peers of the modem tests: a PDU decoder, a telnet terminal
  # server and modem clients.
  need+=(python3-gammu ser2net gsm-utils)
  # The independent MMS decoder of the MMS tests (text2pcap comes with it).
  need+=(tshark)
  # The independent ringing-tone and MIDI readers of the ring-tone tests.
  need+=(gammu python3-mido)
  # A real HTTP service centre for the HTTP link tests (bearerbox, smsbox,
  # fakesmsc), and a second, independent SMPP client for the SMPP server;
  # bearerbox and test_cimd2 are the UCP/EMI and CIMD2 peers too.
  need+=(kannel kannel-extras)
  # A proxy between the HTTP link and its service centre; nginx as an HTTPS
  # service centre (and, with wrk, the ceiling of the HTTP link and inbound benchmarks).
  need+=(tinyproxy nginx wrk)
  # ab posts one body per connection for the push proxy benchmark and
  # cross-checks wrk in the HTTP submission benchmark.
  need+=(apache2-utils)
  # fio cross-checks the delivery engine benchmark's floor of synced files.
  need+=(fio)
  # The independent WBXML decoder and XML canonicaliser of the WBXML compiler tests.
  need+=(libwbxml2-utils libxml2-utils)
  # The independent AMR reader of the audio converter's tests.
  need+=(ffmpeg)
  # The SMTP peer of the centre's mail reply readers.
  need+=(python3-aiosmtpd)
  # A real browser for the web pages' tests, driven by npm playwright-core.
  need+=(chromium)
  # Node.js may come from elsewhere with its own npm; take Debian's only when absent.
  command -v node >/dev/null 2>&1 || need+=(nodejs)
  command -v npm >/dev/null 2>&1 || need+=(npm)
fi

# The services the system knows: init scripts and systemd units.
known_services() {
  {
    ls /etc/init.d 2>/dev/null || true
    for d in /lib/systemd/system /usr/lib/systemd/system; do
      ls "$d" 2>/dev/null | sed -n 's/\.service$//p' || true
    done
  } | sort -u
}

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  # Test peers (nginx, tinyproxy, ser2net, kannel, ...) are run by the tests
  # themselves: their services must neither start now nor at the next boot.
  # A policy-rc.d answering 101 keeps the packages from starting them while
  # they install; the services that came with this install are disabled after.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Left by scripts/setup.sh while it installs; removed when it ends.\nexit 101\n' |
      $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    trap '$SUDO rm -f "$policy"' EXIT
  fi
  before=$(known_services)
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  for service in $(comm -13 <(echo "$before") <(known_services)); do
    if command -v systemctl >/dev/null 2>&1; then
      if [ -d /run/systemd/system ]; then
        $SUDO systemctl disable --now "$service" >/dev/null 2>&1 || true
      else
        $SUDO systemctl disable "$service" >/dev/null 2>&1 || true  # links only: systemd is not running
      fi
    fi
    if [ -x "/etc/init.d/$service" ]; then
      if command -v update-rc.d >/dev/null 2>&1; then
        $SUDO update-rc.d "$service" disable >/dev/null 2>&1 || true
      fi
      # Started all the same (a policy-rc.d of the system's that allows it).
      if [ ! -d /run/systemd/system ] && $SUDO "/etc/init.d/$service" status >/dev/null 2>&1; then
        $SUDO "/etc/init.d/$service" stop >/dev/null 2>&1 || true
      fi
    fi
    echo "setup: installed service $service left disabled and stopped"
  done
fi

if [ "${1:-}" = test ] && [ -f tests/node/package.json ]; then
  # The SMSC and client peers of the protocol tests.
  if [ ! -d tests/node/node_modules ] || [ tests/node/package.json -nt tests/node/node_modules ]; then
    (cd tests/node && npm install --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
fi
