#!/usr/bin/env bash
# Builds the helper and the site, then prints the text compare's benchmark table: in headless
# Chromium through the real service, the time from navigation to the diff painted, the longest
# main-thread task and the page's heap, beside GNU diff on the same pair; then the built size of
# each page's scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh diffutils
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
bash scripts/site-build.sh
export TMPDIR=${TMPDIR:-/tmp}
table=$(mktemp "$TMPDIR/qb-text-bench-XXXXXX")
trap 'rm -f "$table"' EXIT
(cd site && QB_BENCH_TABLE=$table npx --no-install vitest run --config vitest.bench.config.ts bench/text-compare.bench.ts >&2)
cat "$table"
