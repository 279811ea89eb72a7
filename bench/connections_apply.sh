#!/usr/bin/env bash
# The connections page's Apply of 10,000 routes on a release build: set,
# replaced and removed, three runs, beside 20 other connections. Goal: under
# 2 s each.
# Usage: bench/connections_apply.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
source "$root/bench/lib.sh"
build_config_bench connections_apply
data="$work/data/"
mkdir -p "$data"
TARSK_DATA="$data" "$build/connections_apply_bench"
