#!/usr/bin/env bash
# Builds the helper and the site, then prints the table and data compares' benchmark table: in
# headless Chromium through the real service, the time from navigation to the differences shown,
# the longest main-thread task and the page's heap, beside GNU diff on the same pair.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh diffutils
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
bash scripts/site-build.sh
export TMPDIR=${TMPDIR:-/tmp}
table=$(mktemp "$TMPDIR/qb-tables-data-bench-XXXXXX")
trap 'rm -f "$table"' EXIT
(cd site && QB_BENCH_TABLE=$table npx --no-install vitest run --config vitest.bench.config.ts bench/tables-data.bench.ts >&2)
cat "$table"
