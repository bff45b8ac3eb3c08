#!/usr/bin/env python3
"""The service's HTTP server against nginx on loopback, in one run; prints one table.

    http_bench.py EXE [--windows WINDOWS_EXE]

Measured, each beside nginx: hello (nginx: a 50-byte file) with 8 connections; a 50-byte file
read through the file API with 8 connections; a stored 50 KiB asset through the proxy (nginx: the
same file) with 16 connections; a 512 MiB file through the file API with one connection; the
listing of a folder of 100,000 files (beside `find -printf`); the p99 of hello with 2,000 idle
kept-alive connections and 500 connections that asked for an 8 MiB stored body and read nothing;
the time from start to the first answered hello. With --windows, the Windows exe runs every row
too, under Wine (scripts/wine-env.sh's wine_up must have run), in a column beside the Linux one.
QB_BENCH_SECONDS sets the length of each wrk run (default 10).
"""

import argparse
import json
import os
import re
import resource
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

SMALL = 50
ASSET = 50 * 1024
BIG = 512 << 20
LISTED = 100_000
STALLED_BODY = 8 << 20
IDLE = 2000
STALLED = 500
SECONDS = int(os.environ.get("QB_BENCH_SECONDS", "10"))
STARTS = 5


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
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not answers(port, request):
        if process.poll() is not None or time.perf_counter() - begin > 60:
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
    """Requests per second and the p99 latency in milliseconds; the p99 is None when no request
    was answered."""
    args = ["wrk", "-t", "2", "-c", str(connections), "-d", f"{SECONDS}s", "--latency"]
    for header in headers:
        args += ["-H", header]
    out = subprocess.run(args + [url], check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        raise RuntimeError(f"{url}: {errors.group(1)} failed requests\n{out}")
    answered = int(re.search(r"(\d+) requests in", out).group(1))
    value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M).groups()
    if answered == 0:
        return rate, None
    return rate, float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]


def timed(command, runs=3):
    """The shortest of `runs` runs of the command, in seconds."""
    best = None
    for _ in range(runs):
        begin = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = time.perf_counter() - begin
        best = took if best is None else min(best, took)
    return best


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


class Service:
    """One build of the service: the Linux exe, or the Windows exe under Wine."""

    def __init__(self, name, exe, wine, site, work=None):
        """`work` holds the service's offline cache; none: the cache is off."""
        self.name, self.exe, self.wine, self.site = name, exe, wine, site
        self.cache = os.path.join(work, f"cache-{name}") if work else None
        self.process = None

    def native(self, path):
        """The path as the service names it."""
        if not self.wine:
            return path
        return subprocess.run(["winepath", "-w", path], check=True, capture_output=True,
                              text=True).stdout.strip()

    def start(self):
        """Starts the service; gives the milliseconds until its first hello."""
        self.port, self.secret = free_port(), secrets.token_hex(32)
        self.base = f"http://127.0.0.1:{self.port}"
        self.hello = get("/__qb/control/hello", self.port, f"X-QB-Secret: {self.secret}\r\n")
        args = [self.exe, "serve", "--port", str(self.port), "--secret", self.secret,
                "--site", self.site, "--cache", self.native(self.cache) if self.cache else ""]
        self.process, took = start_until((["wine"] if self.wine else []) + args, self.port,
                                         self.hello)
        return took

    def session(self, left, right):
        request = urllib.request.Request(
            self.base + "/__qb/control/session", method="POST",
            data=json.dumps({"left": self.native(left), "right": self.native(right)}).encode(),
            headers={"X-QB-Secret": self.secret, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.load(reply)["token"]

    def stop(self):
        if self.process is None:
            return
        try:
            urllib.request.urlopen(urllib.request.Request(
                self.base + "/__qb/control/quit", method="POST",
                headers={"X-QB-Secret": self.secret}), timeout=5).read()
        except OSError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None


def measure(service, left, right, measures):
    """Every row's figure for one service, into `measures` under the service's name."""
    out = measures.setdefault(service.name, {})
    starts = []
    for _ in range(STARTS):
        starts.append(service.start())
        service.stop()
    out["start"] = f"{statistics.median(starts):.1f} ms"

    service.start()
    try:
        # The assets are stored by their first fetch.
        for path, size in (("/assets/app.js", ASSET), ("/assets/big.bin", STALLED_BODY)):
            with urllib.request.urlopen(service.base + path, timeout=120) as reply:
                assert reply.status == 200 and len(reply.read()) == size, path
        token = [f"X-QB-Token: {service.session(left, right)}"]
        secret = [f"X-QB-Secret: {service.secret}"]
        out["hello"] = wrk(service.base + "/__qb/control/hello", 8, secret)
        out["small"] = wrk(service.base + "/__qb/file?side=left&path=small.txt", 8, token)
        out["asset"] = wrk(service.base + "/assets/app.js", 16)
        curl = ["curl", "-sS", "--fail", "-o", "/dev/null", "-H", token[0]]
        out["big"] = timed(curl + [service.base + "/__qb/file?side=left&path=big.bin"])
        out["list"] = timed(curl + [service.base + "/__qb/list?side=left&path=many"])
        crowded = crowd(service.port, service.hello, get("/assets/big.bin", service.port))
        _, out["crowded"] = wrk(service.base + "/__qb/control/hello", 8, secret)
        for s in crowded:
            s.close()
    finally:
        service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--windows", help="the Windows exe, run under Wine beside the Linux one")
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
    work = tempfile.mkdtemp(prefix="qb-http-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    root = os.path.join(work, "site")
    os.makedirs(os.path.join(root, "assets"))
    os.makedirs(os.path.join(root, "many"))
    for name, size in (("small.txt", SMALL), ("assets/app.js", ASSET),
                       ("assets/big.bin", STALLED_BODY)):
        with open(os.path.join(root, name), "wb") as out:
            out.write(os.urandom(size))
    with open(os.path.join(root, "big.bin"), "wb") as out:
        chunk = os.urandom(1 << 20)
        for _ in range(BIG >> 20):
            out.write(chunk)
    for i in range(LISTED):
        open(os.path.join(root, "many", f"file-{i:06d}.txt"), "wb").close()
    for folder, _, files in os.walk(root):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)
    right = os.path.join(work, "right")
    os.makedirs(right)

    nginx = None
    services = []
    measures = {}
    try:
        nginx_port = free_port()
        conf = nginx_config(root, nginx_port, work)
        nginx_starts = []
        for _ in range(STARTS):
            nginx, took = start_until(["nginx", "-c", conf, "-p", work], nginx_port,
                                      get("/small.txt", nginx_port))
            nginx_starts.append(took)
            nginx.terminate()
            nginx.wait()
        nginx, _ = start_until(["nginx", "-c", conf, "-p", work], nginx_port,
                               get("/small.txt", nginx_port))
        site = f"http://127.0.0.1:{nginx_port}"
        services = [Service("Linux", os.path.abspath(options.exe), False, site, work)]
        if options.windows:
            services.append(Service("Windows under Wine", os.path.abspath(options.windows), True,
                                    site, work))

        theirs = {"start": f"{statistics.median(nginx_starts):.1f} ms"}
        theirs["hello"] = wrk(site + "/small.txt", 8)
        theirs["asset"] = wrk(site + "/assets/app.js", 16)
        theirs["big"] = timed(["curl", "-sS", "--fail", "-o", "/dev/null", site + "/big.bin"])
        theirs["list"] = timed(["find", os.path.join(root, "many"), "-mindepth", "1",
                                "-maxdepth", "1", "-printf", "%f %s %T@ %y\n"])
        for service in services:
            measure(service, root, right, measures)
        crowded = crowd(nginx_port, get("/small.txt", nginx_port),
                        get("/assets/big.bin", nginx_port))
        _, theirs["crowded"] = wrk(site + "/small.txt", 8)
        for s in crowded:
            s.close()
    finally:
        for service in services:
            service.stop()
        if nginx is not None:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    def rate(figure):
        return f"{figure[0]:.0f} req/s, p99 {figure[1]:.2f} ms"

    def speed(seconds):
        return f"{BIG / seconds / 1e6:.0f} MB/s"

    def ms(seconds):
        return f"{seconds * 1000:.0f} ms"

    # Each row: its name, how a figure reads, nginx's figure, the ratio of a figure to nginx's
    # (None where none is kept), and the aim.
    rows = [
        ("hello (nginx: a 50-byte file), 8 connections", "hello", rate, theirs["hello"],
         lambda f: f[0] / theirs["hello"][0], "at least 1.0"),
        (f"{SMALL}-byte file through the file API, 8 connections", "small", rate,
         theirs["hello"], lambda f: f[0] / theirs["hello"][0], "at least 1.0"),
        (f"stored {ASSET // 1024} KiB asset, 16 connections", "asset", rate, theirs["asset"],
         lambda f: f[0] / theirs["asset"][0], "at least 0.9"),
        (f"{BIG >> 20} MiB file, 1 connection", "big", speed, theirs["big"],
         lambda f: theirs["big"] / f, "at least 0.9"),
        (f"{LISTED:,}-entry listing (beside find -printf)", "list", ms, theirs["list"],
         lambda f: f / theirs["list"], "within 2x"),
        (f"p99 of hello beside {IDLE} idle and {STALLED} stalled connections", "crowded",
         lambda f: "no answer" if f is None else f"{f:.2f} ms", theirs["crowded"], None,
         "under 5 ms"),
        ("start to first hello (median of 5)", "start", str, theirs["start"], None,
         "under 20 ms"),
    ]
    header = ["measure"] + [s.name for s in services] + ["nginx", "ratio", "aim"]
    table = [header]
    for name, key, shown, nginx_figure, ratio, aim in rows:
        line = [name] + [shown(measures[s.name][key]) for s in services]
        line.append(shown(nginx_figure))
        line.append(" / ".join(f"{ratio(measures[s.name][key]):.2f}" for s in services)
                    if ratio else "")
        line.append(aim)
        table.append(line)
    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    for i, line in enumerate(table):
        print(" | ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
        if i == 0:
            print(" | ".join("-" * width for width in widths))


if __name__ == "__main__":
    main()
