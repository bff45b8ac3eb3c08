#!/usr/bin/env bash
# Builds the program with warnings as errors and runs every test. With --sanitize the same runs
# in build-asan with AddressSanitizer and UndefinedBehaviorSanitizer, and any finding fails the
# run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build
options=(-DQB_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  options+=(-DQB_SANITIZE=ON)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${options[@]}"
cmake --build "$build" -j "$jobs"
# Most tests wait on sockets and child processes, so more run at once than there are cores.
ctest --test-dir "$build" --output-on-failure -j "$((jobs * 2))"
