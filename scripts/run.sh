#!/usr/bin/env bash
# The whole road of a comparison with the real program: builds the helper and the web
# application (site/, Node's packages from the lockfile), serves it on loopback and points the
# Site setting at it, selects one sample file as the
# left side and compares another with it, as the two Explorer verbs do. The compare command
# starts the local service and opens the browser at the compare page. With a display the page
# opens in the default browser and the demo waits for Enter; without one the compare URL is
# printed and fetched through the service, page and file-access API both.
#
# The demo keeps its settings, its service's cache and its sample files in a folder of its
# own, so the user's own settings stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
display=${DISPLAY:-}${WAYLAND_DISPLAY:-}
if [ -n "$display" ]; then bash scripts/setup.sh xdg-utils; else bash scripts/setup.sh; fi
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper
bash scripts/site-build.sh
exe=$repo/build/QuillbrightHelper

work=$(mktemp -d)
chmod 755 "$work"
real_config=${XDG_CONFIG_HOME:-}
real_data=${XDG_DATA_HOME:-}
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$work/bin"

cleanup() {
  local port secret
  port=$(python3 scripts/hive.py get 'Software\Quillbright' Port 2>/dev/null) || true
  secret=$(python3 scripts/hive.py get 'Software\Quillbright' Secret 2>/dev/null) || true
  if [ -n "$port" ] && [ -n "$secret" ]; then
    curl -sS -o /dev/null -X POST -H "X-QB-Secret: $secret" \
      "http://127.0.0.1:$port/__qb/control/quit" 2>/dev/null || true
  fi
  bash scripts/sample-site.sh stop --dir "$work/site" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The browser: the real xdg-open with the user's own folders when there is a display, else a
# note of the URL. Message boxes go to the terminal without a display.
if [ -n "$display" ]; then
  cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
XDG_CONFIG_HOME='$real_config' XDG_DATA_HOME='$real_data'
[ -n "\$XDG_CONFIG_HOME" ] || unset XDG_CONFIG_HOME
[ -n "\$XDG_DATA_HOME" ] || unset XDG_DATA_HOME
PATH=\$(printf '%s' "\$PATH" | sed 's|^$work/bin:||') exec xdg-open "\$@"
SCRIPT
else
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
  printf '#!/bin/sh\nprintf "message box: %%s\\n" "$*" >&2\n' >"$work/bin/zenity"
  chmod +x "$work/bin/zenity"
fi
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH

site=$(bash scripts/sample-site.sh --dir "$work/site")
echo "Site: $site"

mkdir -p "$work/samples"
printf 'def greet(name):\n    return "Hello, " + name\n\nprint(greet("world"))\n' >"$work/samples/left.py"
printf 'def greet(name, punctuation="!"):\n    return "Hello, " + name + punctuation\n\nprint(greet("world"))\nprint(greet("you", "?"))\n' >"$work/samples/right.py"

echo "select $work/samples/left.py"
"$exe" select "$work/samples/left.py"
python3 scripts/hive.py set 'Software\Quillbright' Site "$site"
echo "compare $work/samples/right.py"
"$exe" compare "$work/samples/right.py"

for _ in $(seq 100); do [ -s "$work/opened" ] && break; sleep 0.1; done
opened=$(tail -n 1 "$work/opened" 2>/dev/null) || true
if [ -z "$opened" ]; then
  echo "The browser was never opened." >&2
  exit 1
fi
# On Linux the browser gets a private page that redirects to the compare URL, so that the token
# never shows in a process list: the URL is its meta refresh's.
url=$opened
if [ -f "$opened" ]; then
  echo "Redirect page: $opened ($(stat -c %a "$opened"))"
  url=$(sed -n 's/.*http-equiv="refresh" content="0;url=\([^"]*\)".*/\1/p' "$opened" | sed 's/&amp;/\&/g')
fi
echo "Compare page: $url"

if [ -n "$display" ]; then
  read -r -p "The page is open in the browser. Press Enter to end the demo. "
  exit 0
fi

# No display: fetch what the browser would, through the service.
page=${url%%#*}
token=${url#*#qb=}
base=$(printf '%s' "$page" | sed -E 's|^(http://[^/]+).*|\1|')
echo
echo "GET $page"
curl -sS --fail -D - -o "$work/page.html" "$page" | grep -i '^HTTP/\|^content-type' | tr -d '\r'
grep -o '<title>[^<]*</title>' "$work/page.html" || true
for asset in $(grep -o '/assets/[^"]*' "$work/page.html"); do
  curl -sS --fail -o /dev/null -w "GET $base$asset: %{http_code} %{content_type}, %{size_download} bytes\n" \
    "$base$asset"
done
api() {
  echo
  echo "GET $base$1"
  curl -sS --fail-with-body -H "X-QB-Token: $token" "$base$1"
  echo
}
api /__qb/session
api '/__qb/file?side=left&path='
api '/__qb/file?side=right&path='
