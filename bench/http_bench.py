#!/usr/bin/env python3
"""The service's HTTP server against nginx on loopback, in one run; prints one table.

    http_bench.py EXE

Measured, each beside nginx: hello (nginx: a 50-byte file) with 8 connections; a stored 50 KiB
asset through the proxy (nginx: the same file) with 16 connections; the p99 of hello with 2,000
idle kept-alive connections and 500 connections that asked for an 8 MiB stored body and read
nothing; the time from start to the first answered hello.
"""

import os
import re
import resource
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SMALL = 50
ASSET = 50 * 1024
STALLED_BODY = 8 << 20
IDLE = 2000
STALLED = 500
SECONDS = 10


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def answers(port, request):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(request)
            return s.recv(64).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def start_until(args, port, request):
    """Starts the process; gives it and the milliseconds until `request` was first answered."""
    begin = time.perf_counter()
    process = subprocess.Popen(args)
    while not answers(port, request):
        if time.perf_counter() - begin > 30:
            raise RuntimeError(f"{args[0]} did not start")
        time.sleep(0.0005)
    return process, (time.perf_counter() - begin) * 1000


def nginx_config(root, port, work):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as out:
        out.write(f"""daemon off; worker_processes 1; pid {work}/nginx.pid;
error_log {work}/nginx-error.log; worker_rlimit_nofile 8192; events {{ worker_connections 4096; }}
http {{ access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;
  keepalive_timeout 300s;
  server {{ listen 127.0.0.1:{port}; root {root}; }} }}
""")
    return conf


def get(path, port, extra=""):
    return f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{extra}\r\n".encode()


def wrk(url, connections, headers=()):
    """Requests per second and the p99 latency in milliseconds."""
    args = ["wrk", "-t", "2", "-c", str(connections), "-d", f"{SECONDS}s", "--latency"]
    for header in headers:
        args += ["-H", header]
    out = subprocess.run(args + [url], check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError(f"{url}: {errors.group(1)} failed requests\n{out}")
    value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M).groups()
    return rate, float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]


def crowd(port, idle_request, stalled_request):
    """Opens the idle connections (each answered once, then kept) and the stalled ones."""
    sockets = []
    for _ in range(IDLE):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(idle_request)
        s.recv(65536)
        sockets.append(s)
    for _ in range(STALLED):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(stalled_request)
        sockets.append(s)
    time.sleep(1)
    return sockets


def stop(process):
    if process is not None:
        process.terminate()
        process.wait()


def main():
    exe = os.path.abspath(sys.argv[1])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
    work = tempfile.mkdtemp(prefix="qb-http-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    root = os.path.join(work, "site")
    os.makedirs(os.path.join(root, "assets"))
    for name, size in (("small.txt", SMALL), ("assets/app.js", ASSET),
                       ("assets/big.bin", STALLED_BODY)):
        with open(os.path.join(root, name), "wb") as out:
            out.write(os.urandom(size))
    for folder, _, files in os.walk(root):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)

    nginx = service = None
    try:
        nginx_port = free_port()
        conf = nginx_config(root, nginx_port, work)
        nginx, nginx_start = start_until(["nginx", "-c", conf, "-p", work], nginx_port,
                                         get("/small.txt", nginx_port))
        site = f"http://127.0.0.1:{nginx_port}"
        port = free_port()
        secret = secrets.token_hex(32)
        hello = get("/__qb/control/hello", port, f"X-QB-Secret: {secret}\r\n")
        service, service_start = start_until(
            [exe, "serve", "--port", str(port), "--secret", secret, "--site", site, "--cache",
             os.path.join(work, "cache")], port, hello)
        base = f"http://127.0.0.1:{port}"
        # The assets are stored by their first fetch.
        for path, size in (("/assets/app.js", ASSET), ("/assets/big.bin", STALLED_BODY)):
            with urllib.request.urlopen(base + path, timeout=60) as reply:
                assert reply.status == 200 and len(reply.read()) == size, path

        secret_header = [f"X-QB-Secret: {secret}"]
        hello_rate, hello_p99 = wrk(base + "/__qb/control/hello", 8, secret_header)
        small_rate, small_p99 = wrk(site + "/small.txt", 8)
        asset_rate, asset_p99 = wrk(base + "/assets/app.js", 16)
        nginx_asset_rate, nginx_asset_p99 = wrk(site + "/assets/app.js", 16)

        crowded = crowd(port, hello, get("/assets/big.bin", port))
        _, crowded_p99 = wrk(base + "/__qb/control/hello", 8, secret_header)
        for s in crowded:
            s.close()
        crowded = crowd(nginx_port, get("/small.txt", nginx_port), get("/assets/big.bin", nginx_port))
        _, nginx_crowded_p99 = wrk(site + "/small.txt", 8)
        for s in crowded:
            s.close()

        rows = [
            ("hello (nginx: a 50-byte file), 8 connections",
             f"{hello_rate:.0f} req/s, p99 {hello_p99:.2f} ms",
             f"{small_rate:.0f} req/s, p99 {small_p99:.2f} ms",
             f"{hello_rate / small_rate:.2f} (aim at least 1.0)"),
            (f"stored {ASSET // 1024} KiB asset, 16 connections",
             f"{asset_rate:.0f} req/s, p99 {asset_p99:.2f} ms",
             f"{nginx_asset_rate:.0f} req/s, p99 {nginx_asset_p99:.2f} ms",
             f"{asset_rate / nginx_asset_rate:.2f} (aim at least 0.9)"),
            (f"p99 of hello beside {IDLE} idle and {STALLED} stalled connections",
             f"{crowded_p99:.2f} ms", f"{nginx_crowded_p99:.2f} ms", "aim under 5 ms"),
            ("start to first hello", f"{service_start:.1f} ms", f"{nginx_start:.1f} ms",
             "aim under 20 ms"),
        ]
        width = max(len(row[0]) for row in rows)
        print(f"{'measure'.ljust(width)} | service | nginx | ratio, aim")
        print(f"{'-' * width} | ------- | ----- | ----------")
        for name, ours, theirs, note in rows:
            print(f"{name.ljust(width)} | {ours} | {theirs} | {note}")
    finally:
        for process in (service, nginx):
            stop(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
