#!/usr/bin/env bash
# Builds the program with warnings as errors and runs every test: the Linux build, then the
# Windows build (cross-compiled with mingw-w64) under Wine.
#
#   scripts/test.sh             both platforms
#   scripts/test.sh --linux     the Linux build alone
#   scripts/test.sh --windows   the Windows build alone
#   scripts/test.sh --sanitize  the Linux build with AddressSanitizer and UndefinedBehaviorSanitizer
#                               in build-asan, then each fuzz target for 7 seconds
#                               (scripts/fuzz.sh); any finding fails the run
set -euo pipefail
cd "$(dirname "$0")/.."

linux=1
windows=1
sanitize=
case "${1:-}" in
  "") ;;
  --linux) windows= ;;
  --windows) linux= ;;
  --sanitize) windows= sanitize=1 ;;
  *) echo "usage: scripts/test.sh [--linux | --windows | --sanitize]" >&2; exit 2 ;;
esac

jobs=$(nproc)

if [ -n "$linux" ]; then
  bash scripts/setup.sh
  # The web application: Node's packages from the lockfile, then the build its tests load.
  bash scripts/site-build.sh
  build=build
  options=(-DQB_WERROR=ON)
  if [ -n "$sanitize" ]; then
    build=build-asan
    options+=(-DQB_SANITIZE=ON)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  fi
  cmake -S . -B "$build" -G Ninja "${options[@]}"
  cmake --build "$build" -j "$jobs"
  # Most tests wait on sockets and child processes, so more run at once than there are cores.
  ctest --test-dir "$build" --output-on-failure -j "$((jobs * 2))"
  # A short run of every fuzz target, about a minute in all.
  if [ -n "$sanitize" ]; then bash scripts/fuzz.sh 7; fi
fi

if [ -n "$windows" ]; then
  bash scripts/build-windows.sh -DQB_WERROR=ON
  source scripts/wine-env.sh
  trap wine_down EXIT
  wine_up
  ctest --test-dir build-win --output-on-failure -j "$((jobs * 2))"
fi
