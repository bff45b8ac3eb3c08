#!/usr/bin/env bash
# Builds the web application (site/) into site/dist/ when it is missing or older than its
# sources: installs Node's packages from the lockfile first (npm ci) when they are missing or
# older than the lockfile. Concurrent callers wait for one build.
#
#   scripts/site-build.sh           build when stale
#   scripts/site-build.sh --force   build anyway
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
site=$repo/site
force=
[ "${1:-}" = --force ] && force=1

command -v npm >/dev/null || bash "$repo/scripts/setup.sh" >&2

exec 9>"$site/.build-lock"
flock 9

stale() { # stamp, then the paths it stands for
  local stamp=$1
  shift
  [ -e "$stamp" ] || return 0
  [ -n "$(find "$@" -newer "$stamp" -not -path '*/node_modules/*' -not -path '*/dist/*' -print -quit 2>/dev/null)" ]
}

cd "$site"
if stale node_modules/.qb-installed package.json package-lock.json; then
  echo "site: npm ci" >&2
  npm ci --no-audit --no-fund --loglevel=error >&2
  touch node_modules/.qb-installed
fi
if [ -n "$force" ] || stale dist/.qb-built src *.html en zh package-lock.json vite.config.ts tsconfig.json; then
  echo "site: vite build" >&2
  npx --no-install vite build --logLevel warn >&2
  touch dist/.qb-built
fi
