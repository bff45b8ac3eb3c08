#!/usr/bin/env bash
# Builds the helper and prints the HTTP server's benchmark table, every row beside nginx in the
# same run: hello and a 50-byte file with 8 connections, a stored 50 KiB asset with 16, a 512 MiB
# file, a 100,000-entry listing, the p99 of hello beside 2,000 idle and 500 stalled connections,
# and the time from start to the first hello.
#
#   bench/http.sh             the Linux build
#   bench/http.sh --windows   also the Windows build under Wine, in a column beside it
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh nginx wrk
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
windows=()
if [ "${1:-}" = "--windows" ]; then
  bash scripts/build-windows.sh >/dev/null
  source scripts/wine-env.sh
  trap wine_down EXIT
  wine_up
  windows=(--windows build-win/QuillbrightHelper.exe)
fi
python3 bench/http_bench.py build/QuillbrightHelper "${windows[@]}"
