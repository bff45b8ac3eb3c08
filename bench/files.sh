#!/usr/bin/env bash
# Builds the helper and prints the file-access API's benchmark table: reading a 1 GiB file
# against nginx serving it, the service's peak memory meanwhile, listing 100,000 files against
# find's readdir-and-lstat loop, and a 100 MiB write against dd.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh nginx
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
python3 bench/files_bench.py build/QuillbrightHelper
