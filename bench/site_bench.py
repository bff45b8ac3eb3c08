#!/usr/bin/env python3
"""The site proxy against nginx on loopback; prints one table.

    site_bench.py EXE

nginx serves the site's files; the service proxies it. Measured: a stored 50 KiB asset through
the proxy against nginx serving the same file (wrk, 16 connections), the latency a revalidated
page (nginx answers 304) adds over fetching it from nginx directly, and the service's peak
resident memory while it relays a 32 MiB body.
"""

import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ASSET = 50 * 1024      # the stored asset
PAGE = 20 * 1024       # the revalidated page
BIG = 32 << 20         # the relayed body
CONNECTIONS = 16
SECONDS = 10


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, what):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not start")


def start_nginx(root, port, work):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as out:
        out.write(f"""daemon off; worker_processes 1; pid {work}/nginx.pid;
error_log {work}/nginx-error.log; events {{ worker_connections 256; }}
http {{ access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;
  server {{ listen 127.0.0.1:{port}; root {root}; }} }}
""")
    process = subprocess.Popen(["nginx", "-c", conf, "-p", work])
    wait_for_port(port, "nginx")
    return process


def start_service(exe, site, cache):
    port = free_port()
    process = subprocess.Popen([exe, "serve", "--port", str(port), "--secret",
                                secrets.token_hex(32), "--site", site, "--cache", cache])
    wait_for_port(port, "the service")
    return process, f"http://127.0.0.1:{port}"


def wrk(url, connections, seconds):
    """Requests per second and latency percentiles in milliseconds."""
    out = subprocess.run(["wrk", "-t", str(min(2, connections)), "-c", str(connections), "-d", f"{seconds}s",
                          "--latency", url], check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError(f"{url}: {errors.group(1)} failed requests\n{out}")
    latency = {}
    for percent, value, unit in re.findall(r"^\s+(50|99)%\s+([\d.]+)(us|ms|s)\s*$", out, re.M):
        latency[percent] = float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    return rate, latency


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def fetch(url):
    with urllib.request.urlopen(url, timeout=60) as reply:
        return reply.status, reply.read()


def stop(process):
    if process is not None:
        process.terminate()
        process.wait()


def main():
    exe = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="qb-site-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    root = os.path.join(work, "site")
    os.makedirs(os.path.join(root, "assets"))
    for name, size in (("assets/app.js", ASSET), ("page.html", PAGE), ("big.bin", BIG)):
        with open(os.path.join(root, name), "wb") as out:
            out.write(os.urandom(size))
    for folder, _, files in os.walk(root):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)

    nginx = service = relay = None
    try:
        nginx_port = free_port()
        nginx = start_nginx(root, nginx_port, work)
        site = f"http://127.0.0.1:{nginx_port}"
        service, base = start_service(exe, site, os.path.join(work, "cache"))

        # The asset and the page are stored by their first fetch.
        for path in ("/assets/app.js", "/page.html"):
            status, body = fetch(base + path)
            assert status == 200 and len(body) in (ASSET, PAGE), path

        proxy_rate, proxy_latency = wrk(base + "/assets/app.js", CONNECTIONS, SECONDS)
        nginx_rate, nginx_latency = wrk(site + "/assets/app.js", CONNECTIONS, SECONDS)

        # One connection each: the page revalidated through the proxy (nginx answers 304 and
        # the page comes from the cache) against the page fetched from nginx directly.
        _, revalidated = wrk(base + "/page.html", 1, SECONDS // 2)
        _, direct = wrk(site + "/page.html", 1, SECONDS // 2)

        # A service of its own for the memory: nothing else has raised its peak.
        relay, relay_base = start_service(exe, site, os.path.join(work, "cache-relay"))
        before = peak_rss_kib(relay.pid)
        status, body = fetch(relay_base + "/big.bin")
        assert status == 200 and len(body) == BIG
        relayed = peak_rss_kib(relay.pid)

        rows = [
            (f"stored {ASSET // 1024} KiB asset, {CONNECTIONS} connections: proxy",
             f"{proxy_rate:.0f} req/s, p99 {proxy_latency['99']:.2f} ms", ""),
            (f"same file, {CONNECTIONS} connections: nginx",
             f"{nginx_rate:.0f} req/s, p99 {nginx_latency['99']:.2f} ms",
             f"proxy/nginx {proxy_rate / nginx_rate:.2f} (aim at least 0.9)"),
            (f"{PAGE // 1024} KiB page revalidated (304 path), 1 connection",
             f"p50 {revalidated['50']:.3f} ms, p99 {revalidated['99']:.3f} ms", ""),
            ("same page from nginx directly, 1 connection",
             f"p50 {direct['50']:.3f} ms, p99 {direct['99']:.3f} ms",
             f"added p50 {revalidated['50'] - direct['50']:.3f} ms"),
            ("service resident memory before the relay", f"{before / 1024:.1f} MiB", ""),
            (f"peak resident memory relaying {BIG >> 20} MiB", f"{relayed / 1024:.1f} MiB",
             "aim under 48 MiB"),
        ]
        width = max(len(row[0]) for row in rows)
        print(f"{'measure'.ljust(width)} | value | note")
        print(f"{'-' * width} | ----- | ----")
        for name, value, note in rows:
            print(f"{name.ljust(width)} | {value} | {note}")
    finally:
        for process in (relay, service, nginx):
            stop(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
