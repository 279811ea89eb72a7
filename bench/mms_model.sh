#!/usr/bin/env bash
# Decodes and encodes a 300 KB m-retrieve-conf of 10 parts with the message
# model, beside the dump and the compiler as they were before the model (their
# sources taken from the commit before it) and as they are now, in one run;
# prints microseconds and megabytes per second of each.
# MMS_BENCH_FRESH_PAGES=1 lets the allocator give memory back between rounds.
# Usage: bench/mms_model.sh [rounds (default 200)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
before=e7a92b1  # the tree before the model
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSK_TESTS=OFF >/dev/null
cmake --build "$build" --target tarsk_gateway_wap tarsk_shared tarsk_wextome Dorvane >/dev/null
lib() { find "$build" -name "lib$1.a" | head -1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The old dump and compiler under names of their own.
git -C "$root" show "$before:gateway/wap/mms_header_text.cpp" |
  sed -e 's|#include "gateway/wap/mms_header_text.h"|#include <span>\n#include <string>|' \
      -e 's/\bWriteMMSHeaderText\b/ThenWriteMMSHeaderText/g; s/\bMMSHeaderText\b/ThenMMSHeaderText/g' >"$work/dump_then.cpp"
git -C "$root" show "$before:outside/wextome/mms_compiler.cpp" |
  sed -e 's/^namespace wextome {/namespace wextome_then {\nusing wextome::HeaderFile; using wextome::HeaderLine; using wextome::PartLines; using wextome::TrimBlanks;\nusing wextome::ParseHeaderFile;\nstd::optional<uint8_t> VersionOctet(std::string_view value);/' \
      -e 's/^}  \/\/ namespace wextome/}  \/\/ namespace wextome_then/' >"$work/compiler_then.cpp"
c++ -std=c++20 -O2 -I"$root" "$root/bench/mms_model_bench.cpp" "$work/dump_then.cpp" "$work/compiler_then.cpp" \
  -Wl,--start-group "$(lib tarsk_gateway_wap)" "$(lib tarsk_wextome)" "$(lib tarsk_shared)" "$(lib tarsk_platform)" \
  -Wl,--end-group -L"$build/bin" -lDorvane -Wl,-rpath,"$build/bin" -lssl -lcrypto -lpthread -ldl -lrt \
  -o "$build/mms_model_bench"
"$build/mms_model_bench" "${1:-200}" "$work/"
