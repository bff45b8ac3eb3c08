#!/usr/bin/env bash
# Prints the table of select's and compare's times on Linux with the file managers' menus
# rewritten, beside the same commands of an earlier revision (by default the last commit before
# the menus came in), which is built in a temporary worktree of that revision (inside it, so that
# ccache finds what this build compiled) and kept as build-bench-base/QuillbrightHelper.
#   bench/menus.sh [REVISION]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
base=${1:-$(git log --format=%H -1 --grep='^One verb table drives the menus' | xargs -r -I{} git rev-parse {}^)}
[ -n "$base" ] || { echo "name the revision to compare with" >&2; exit 2; }
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
source_dir=$(mktemp -d)
trap 'git worktree remove --force "$source_dir"' EXIT
git worktree add --detach "$source_dir" "$base" >/dev/null
cmake -S "$source_dir" -B "$source_dir/build" -G Ninja >/dev/null
cmake --build "$source_dir/build" -j "$(nproc)" --target QuillbrightHelper
mkdir -p build-bench-base
cp "$source_dir/build/QuillbrightHelper" build-bench-base/
python3 bench/menus_bench.py build-bench-base/QuillbrightHelper build/QuillbrightHelper
