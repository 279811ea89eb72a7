#!/usr/bin/env bash
# Runs every benchmark of this folder in turn; each prints its own figures.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for b in queue_files smpp_window smpp_link modem_receive mms_inbound http_link; do
  echo "== $b"
  bash "$here/$b.sh" || echo "($b did not finish)"
done
