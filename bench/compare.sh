#!/usr/bin/env bash
# Builds the helper for Linux and for Windows and prints the compare command's benchmark table:
# from the start of `compare` to the URL reaching the browser, with the local service already
# running and with none running, on Linux and under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
bash scripts/setup.sh --windows
bash scripts/build-windows.sh >/dev/null
source scripts/wine-env.sh
trap wine_down EXIT
wine_up
python3 bench/compare_bench.py build/QuillbrightHelper build-win/QuillbrightHelper.exe
