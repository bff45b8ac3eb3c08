#!/usr/bin/env bash
# Serves the web application as built (site/dist/, built first when missing or stale) with nginx
# on 127.0.0.1, unprivileged, with entity tags and the headers the pages need; prints its URL on
# standard output.
#
#   scripts/sample-site.sh [start] [--port N] [--dir DIR]   start (or restart) it; a free port
#                                                           unless --port is given
#   scripts/sample-site.sh stop [--dir DIR]                 stop it
#
# DIR holds the generated nginx.conf, the logs, the pid file and nginx's temporary folders;
# the default is a folder of this user's under ${TMPDIR:-/tmp}. Run as root, nginx's workers
# run as nobody: when nobody cannot read site/dist/ where it lies, a copy in DIR is served
# instead, and a change to the site then shows after the next start.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
site=$repo/site/dist
action=start
case "${1:-}" in
  start | stop) action=$1; shift ;;
esac
port=
dir=${TMPDIR:-/tmp}/qb-sample-site-$(id -u)
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --dir) dir=${2:?--dir needs a folder}; shift 2 ;;
    *) echo "usage: scripts/sample-site.sh [start] [--port N] [--dir DIR] | stop [--dir DIR]" >&2
       exit 2 ;;
  esac
done

# Ends the nginx whose pid file lies in DIR, when it still runs; waits up to 5 seconds for it.
stop_server() {
  local pid
  pid=$(cat "$dir/nginx.pid" 2>/dev/null) || return 0
  if [ -n "$pid" ] && kill -QUIT "$pid" 2>/dev/null; then
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      sleep 0.2
    fi
  fi
  rm -f "$dir/nginx.pid"
}

if [ "$action" = stop ]; then
  stop_server
  rm -rf "$dir/root"
  exit 0
fi

command -v nginx >/dev/null || bash "$repo/scripts/setup.sh" nginx >&2
bash "$repo/scripts/site-build.sh"
stop_server
mkdir -p "$dir/tmp"
dir=$(cd "$dir" && pwd)

root=$site
if [ "$(id -u)" -eq 0 ]; then
  # nginx drops to nobody for its workers, who must reach the files.
  chmod 755 "$dir"
  rm -rf "$dir/root"
  if ! setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
       test -r "$site/assets" -a -x "$site/assets" -a -r "$site/code.html"; then
    cp -R "$site" "$dir/root"
    chmod -R a+rX "$dir/root"
    root=$dir/root
    if ! setpriv --reuid=nobody --regid=nogroup --clear-groups -- test -r "$root/code.html"; then
      echo "sample-site: user nobody cannot reach $dir; pick another --dir" >&2
      exit 1
    fi
  fi
fi

# Pages revalidate with their entity tag on every use; an asset's content never changes under
# its name. The policy admits this origin's own scripts, workers, styles and API calls and
# nothing else.
csp="default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self'; img-src 'self' data:; \
connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"

write_config() {
  cat >"$dir/nginx.conf" <<EOF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server_tokens off;
  sendfile on;
  etag on;
  types {
    text/html html;
    text/css css;
    text/javascript mjs js;
    application/json json;
    image/svg+xml svg;
    image/png png;
    font/woff2 woff2;
  }
  default_type application/octet-stream;
  charset utf-8;
  charset_types text/css text/javascript;
  server {
    listen 127.0.0.1:$1;
    root $root;
    absolute_redirect off;
    location = / {
      return 302 /en/;
    }
    location / {
      add_header Content-Security-Policy "$csp" always;
      add_header X-Content-Type-Options nosniff always;
      add_header X-Frame-Options DENY always;
      add_header Referrer-Policy no-referrer always;
      add_header Permissions-Policy "camera=(), microphone=(), geolocation=()" always;
      add_header Cache-Control no-cache;
    }
    location /assets/ {
      add_header X-Content-Type-Options nosniff always;
      add_header Cache-Control "public, max-age=31536000, immutable";
    }
  }
}
EOF
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx binds before it detaches, so a taken port fails here; a port picked here may be taken
# by someone else before nginx binds it, so a picked one gets a few tries.
tries=1
[ -n "$port" ] || tries=5
for attempt in $(seq "$tries"); do
  listen=${port:-$(free_port)}
  write_config "$listen"
  if nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>"$dir/start.log"; then
    break
  fi
  if [ "$attempt" -eq "$tries" ]; then
    echo "sample-site: nginx did not start:" >&2
    cat "$dir/start.log" >&2
    exit 1
  fi
done

url=http://127.0.0.1:$listen
for _ in $(seq 50); do
  [ -s "$dir/nginx.pid" ] && curl -sf -o /dev/null "$url/en/" && break
  sleep 0.1
done
if ! [ -s "$dir/nginx.pid" ] || ! curl -sf -o /dev/null "$url/en/"; then
  echo "sample-site: nginx does not answer on $url; see $dir/error.log" >&2
  stop_server
  exit 1
fi
echo "$url" >"$dir/url"
echo "$url"
