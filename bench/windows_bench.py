#!/usr/bin/env python3
"""Measures the Windows exe under Wine and prints one table.

    windows_bench.py EXE STRIPPED_EXE
"""

import http.client
import http.server
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the bench scripts
from http_bench import Service  # noqa: E402

START_RUNS = 10
HELLO_REQUESTS = 2000
IDLE_CONNECTIONS = 1000
FILE_SIZE = 100 * 2**20


def start_service(exe, site="http://127.0.0.1:9", cache_in=None):
    """The exe serving under Wine; gives it and the seconds until its first hello."""
    service = Service("windows", os.path.abspath(exe), True, site, cache_in)
    return service, service.start() / 1000


def hello_latencies(service, count):
    connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
    latencies = []
    for _ in range(count):
        begin = time.perf_counter()
        connection.request("GET", "/__qb/control/hello", headers={"X-QB-Secret": service.secret})
        reply = connection.getresponse()
        reply.read()
        latencies.append(time.perf_counter() - begin)
        if reply.status != 200:
            raise RuntimeError(f"hello answered {reply.status}")
    connection.close()
    return latencies


class Site(http.server.BaseHTTPRequestHandler):
    """The website: one answer of 32 MiB at every path."""

    body = b"x" * (32 * 2**20)

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


def timed_get(port, target, headers=None, runs=5):
    """Median seconds to fetch the whole body of `target`, and its size."""
    times, size = [], 0
    for _ in range(runs):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        begin = time.perf_counter()
        connection.request("GET", target, headers=headers or {})
        reply = connection.getresponse()
        size = len(reply.read())
        times.append(time.perf_counter() - begin)
        connection.close()
        if reply.status != 200:
            raise RuntimeError(f"{target} answered {reply.status}")
    return statistics.median(times), size


def rate(seconds, size):
    return f"{seconds * 1000:.0f} ms ({size / seconds / 1e6:.0f} MB/s)"


def large_transfers(exe, rows):
    """A 100 MiB file read through the file-access API and a 32 MiB answer relayed from a
    Linux site, each beside the same bytes taken without the service."""
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    site_port = site.server_address[1]
    with tempfile.TemporaryDirectory() as work:
        big = os.path.join(work, "big.bin")
        with open(big, "wb") as out:
            out.write(os.urandom(FILE_SIZE))
        other = os.path.join(work, "other.bin")
        with open(other, "wb") as out:
            out.write(b"x")
        service, _ = start_service(exe, f"http://127.0.0.1:{site_port}", work)
        try:
            token = service.session(big, other)
            port = service.port
            took, size = timed_get(port, "/__qb/file?side=left&path=", {"X-QB-Token": token})
            begin = time.perf_counter()
            with open(big, "rb") as source:
                while source.read(2**20):
                    pass
            direct = time.perf_counter() - begin
            rows.append((f"file read through the API, {FILE_SIZE // 2**20} MiB (median of 5)",
                         rate(took, size), f"read from disk by Python: {rate(direct, FILE_SIZE)}"))

            first, size = timed_get(port, "/relay.bin", runs=1)
            stored, _ = timed_get(port, "/assets/relay.bin", runs=1)
            stored, _ = timed_get(port, "/assets/relay.bin")
            direct, _ = timed_get(site_port, "/relay.bin")
            rows.append((f"answer relayed from the site, {size // 2**20} MiB, fetched",
                         rate(first, size), f"straight from the site: {rate(direct, size)}"))
            rows.append((f"answer relayed from the site, {size // 2**20} MiB, stored asset",
                         rate(stored, size), "median of 5"))
        finally:
            service.stop()
            site.shutdown()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    exe, stripped = sys.argv[1], sys.argv[2]
    rows = [("stripped exe size", f"{os.path.getsize(stripped) / 2**20:.2f} MiB", "under 4 MiB"),
            ("exe size with debug information", f"{os.path.getsize(exe) / 2**20:.2f} MiB", "")]

    starts = []
    for _ in range(START_RUNS):
        service, took = start_service(stripped)
        starts.append(took)
        service.stop()
    rows.append(("serve start to first hello (median of %d)" % START_RUNS,
                 f"{statistics.median(starts) * 1000:.0f} ms",
                 f"min {min(starts) * 1000:.0f} ms, max {max(starts) * 1000:.0f} ms"))

    service, _ = start_service(stripped)
    try:
        hello_latencies(service, HELLO_REQUESTS // 10)  # warm-up: threads, caches
        alone = hello_latencies(service, HELLO_REQUESTS)
        rows.append(("hello latency, keep-alive (median / p99)",
                     f"{statistics.median(alone) * 1e6:.0f} µs / {percentile(alone, 0.99) * 1e6:.0f} µs",
                     f"{HELLO_REQUESTS} requests"))
        idle = []
        for _ in range(IDLE_CONNECTIONS):
            connection = socket.create_connection(("127.0.0.1", service.port), timeout=10)
            idle.append(connection)
        crowded = hello_latencies(service, HELLO_REQUESTS)
        rows.append((f"hello latency beside {IDLE_CONNECTIONS} idle connections (median / p99)",
                     f"{statistics.median(crowded) * 1e6:.0f} µs / {percentile(crowded, 0.99) * 1e6:.0f} µs",
                     ""))
        for connection in idle:
            connection.close()
    finally:
        service.stop()

    large_transfers(stripped, rows)

    width = max(len(row[0]) for row in rows)
    print(f"{'measure'.ljust(width)} | value | note")
    print(f"{'-' * width} | ----- | ----")
    for name, value, note in rows:
        print(f"{name.ljust(width)} | {value} | {note}")


if __name__ == "__main__":
    main()
