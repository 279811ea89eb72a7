#!/usr/bin/env bash
# Runs every benchmark of this folder in turn; each prints its own figures.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for s in "$here"/*.sh; do
  b="$(basename "$s" .sh)"
  [ "$b" = run-all ] && continue
  echo "== $b"
  bash "$s" || echo "($b did not finish)"
done
