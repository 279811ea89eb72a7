#!/usr/bin/env bash
# The outbound queue viewer's first page over 100,000 queue files (by
# default) on a release build: the time the dialog takes to open, three runs
# (the first with a cold cache of the files' pages where the disk has one).
# Usage: bench/queue_viewer.sh [count]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
source "$root/bench/lib.sh"
build_config_bench queue_viewer
TARSK_DATA="$work/data/" "$build/queue_viewer_bench" "${1:-100000}"
