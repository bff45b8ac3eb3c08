#!/usr/bin/env bash
# Builds the helper and the site, then prints the folder compare's benchmark table: two trees of
# 10,000 files in 500 folders with 1 % differing (from navigation to the final totals, beside
# `diff -rq` on the same trees), the first level of two 2,000-entry folders, and scrolling
# 100,000 rows (frames over 50 ms). Everything runs in headless Chromium through the real
# service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
bash scripts/site-build.sh
node bench/folders_bench.mjs build/QuillbrightHelper
