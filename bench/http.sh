#!/usr/bin/env bash
# Builds the helper and prints the HTTP server's benchmark table, every row beside nginx in the
# same run: hello with 8 connections, a stored 50 KiB asset with 16, the p99 of hello beside
# 2,000 idle and 500 stalled connections, and the time from start to the first hello.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh nginx wrk
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
python3 bench/http_bench.py build/QuillbrightHelper
