#!/usr/bin/env bash
# Builds the helper and its benchmark and prints the service's benchmark table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh wrk
cmake -S . -B build -G Ninja -DQB_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)" --target serve_bench
./build/bench/serve_bench
