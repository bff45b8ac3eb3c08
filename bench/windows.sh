#!/usr/bin/env bash
# Builds the Windows exe and prints its benchmark table: the stripped exe's size and, under
# Wine, the service's start to its first answered hello and its hello latency, alone and beside
# many idle connections, a large file read through the file-access API and a large answer relayed
# from a site on Linux, each beside the same bytes taken without the service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh >/dev/null
stripped=build-win/bench/QuillbrightHelper.exe
mkdir -p build-win/bench
x86_64-w64-mingw32-strip -o "$stripped" build-win/QuillbrightHelper.exe
source scripts/wine-env.sh
trap wine_down EXIT
wine_up
python3 bench/windows_bench.py build-win/QuillbrightHelper.exe "$stripped"
