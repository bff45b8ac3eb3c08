#!/usr/bin/env bash
# Builds the helper and prints the site proxy's benchmark table: a stored 50 KiB asset through
# the proxy against nginx serving it (wrk, 16 connections), the latency a revalidated page adds
# over a direct fetch, and the service's peak memory while it relays a 32 MiB body.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh nginx wrk
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
python3 bench/site_bench.py build/QuillbrightHelper
