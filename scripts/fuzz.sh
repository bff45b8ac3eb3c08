#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on) in build-fuzz and runs each from its seeds in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh            each target for 5 minutes
#   scripts/fuzz.sh SECONDS    each target for SECONDS (scripts/test.sh --sanitize gives 7)
#   scripts/fuzz.sh SECONDS TARGET...   only those targets
#
# New inputs go to a scratch corpus, never into the repository; a crash stops the run with the
# input that caused it saved as build-fuzz/crash-<target>-*, to become a row of the target's test
# table. GCC cannot build libFuzzer targets, and Debian 12's clang reads the project's
# std::expected only from libc++: the build uses clang 16 with libc++, and fuzz/compat/ stands in
# for the <stop_token> that libc++ 16 lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
shift || true
bash scripts/setup.sh clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DQB_FUZZ=ON -DQB_TESTS=OFF -DQB_WERROR=ON >/dev/null
cmake --build "$build" --target qb_fuzz -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  echo "== $target: ${seconds}s from $(ls "fuzz/corpus/$target" | wc -l) seeds"
  # Inputs up to 64 KiB; one that takes over 10 seconds is a hang.
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/crash-$target-" "$scratch/$target" "fuzz/corpus/$target" \
    >"$scratch/$target.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$scratch/$target.log" >&2
    echo "$target failed: the input is saved as $build/crash-$target-*" >&2
    exit 1
  fi
done
