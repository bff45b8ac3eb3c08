#!/usr/bin/env bash
# Builds the helper, starts its local service, says hello, opens a compare session for two
# sample files over the control protocol, prints the session and quits the service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target QuillbrightHelper

work=$(mktemp -d)
service=
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

printf 'name,size\nalpha,1\nbeta,2\n' >"$work/left.csv"
printf 'name,size\nalpha,1\nbeta,3\n' >"$work/right.csv"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
base="http://127.0.0.1:$port"

echo "Starting the service on 127.0.0.1:$port"
./build/QuillbrightHelper serve --port "$port" --secret "$secret" --site https://quillbright.app &
service=$!

control() { curl -sS --fail-with-body -H "X-QB-Secret: $secret" "$@"; }
for _ in $(seq 50); do control "$base/__qb/control/hello" >/dev/null 2>&1 && break; sleep 0.1; done

echo "Hello:"
control "$base/__qb/control/hello"
body=$(python3 -c 'import json, sys; print(json.dumps({"left": sys.argv[1], "right": sys.argv[2]}))' \
  "$work/left.csv" "$work/right.csv")
echo "Session for $work/left.csv and $work/right.csv:"
control -X POST --data-binary "$body" "$base/__qb/control/session"
echo "Quitting the service"
control -X POST "$base/__qb/control/quit" -o /dev/null
wait "$service"
service=
echo "The service has ended."
