#!/usr/bin/env bash
# Builds the Windows program with mingw-w64: build-win/QuillbrightHelper.exe, with the Windows
# tests beside it. Extra arguments go to CMake's configure step (scripts/test.sh passes
# -DQB_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$@"
cmake --build build-win -j "$(nproc)"
