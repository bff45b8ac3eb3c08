#!/usr/bin/env python3
"""Measures the Windows exe under Wine and prints one table.

    windows_bench.py EXE STRIPPED_EXE
"""

import http.client
import os
import secrets
import socket
import statistics
import subprocess
import sys
import time

START_RUNS = 10
HELLO_REQUESTS = 2000
IDLE_CONNECTIONS = 1000


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def hello(port, secret, timeout=2):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", "/__qb/control/hello", headers={"X-QB-Secret": secret})
        return connection.getresponse().status == 200
    except OSError:
        return False
    finally:
        connection.close()


def quit_service(port, secret):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("POST", "/__qb/control/quit", headers={"X-QB-Secret": secret})
        connection.getresponse().read()
    except OSError:
        pass
    finally:
        connection.close()


def start_service(exe):
    port, secret = free_port(), secrets.token_hex(32)
    started = time.perf_counter()
    process = subprocess.Popen(
        ["wine", exe, "serve", "--port", str(port), "--secret", secret,
         "--site", "http://127.0.0.1:9", "--cache", ""],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not hello(port, secret, timeout=0.5):
        if process.poll() is not None or time.perf_counter() - started > 60:
            raise RuntimeError("the service did not answer")
        time.sleep(0.005)
    return process, port, secret, time.perf_counter() - started


def stop_service(process, port, secret):
    quit_service(port, secret)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()


def hello_latencies(port, secret, count):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    latencies = []
    for _ in range(count):
        begin = time.perf_counter()
        connection.request("GET", "/__qb/control/hello", headers={"X-QB-Secret": secret})
        reply = connection.getresponse()
        reply.read()
        latencies.append(time.perf_counter() - begin)
        if reply.status != 200:
            raise RuntimeError(f"hello answered {reply.status}")
    connection.close()
    return latencies


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    exe, stripped = sys.argv[1], sys.argv[2]
    rows = [("stripped exe size", f"{os.path.getsize(stripped) / 2**20:.2f} MiB", "under 4 MiB"),
            ("exe size with debug information", f"{os.path.getsize(exe) / 2**20:.2f} MiB", "")]

    starts = []
    for _ in range(START_RUNS):
        process, port, secret, took = start_service(stripped)
        starts.append(took)
        stop_service(process, port, secret)
    rows.append(("serve start to first hello (median of %d)" % START_RUNS,
                 f"{statistics.median(starts) * 1000:.0f} ms",
                 f"min {min(starts) * 1000:.0f} ms, max {max(starts) * 1000:.0f} ms"))

    process, port, secret, _ = start_service(stripped)
    try:
        hello_latencies(port, secret, HELLO_REQUESTS // 10)  # warm-up: threads, caches
        alone = hello_latencies(port, secret, HELLO_REQUESTS)
        rows.append(("hello latency, keep-alive (median / p99)",
                     f"{statistics.median(alone) * 1e6:.0f} µs / {percentile(alone, 0.99) * 1e6:.0f} µs",
                     f"{HELLO_REQUESTS} requests"))
        idle = []
        for _ in range(IDLE_CONNECTIONS):
            connection = socket.create_connection(("127.0.0.1", port), timeout=10)
            idle.append(connection)
        crowded = hello_latencies(port, secret, HELLO_REQUESTS)
        rows.append((f"hello latency beside {IDLE_CONNECTIONS} idle connections (median / p99)",
                     f"{statistics.median(crowded) * 1e6:.0f} µs / {percentile(crowded, 0.99) * 1e6:.0f} µs",
                     ""))
        for connection in idle:
            connection.close()
    finally:
        stop_service(process, port, secret)

    width = max(len(row[0]) for row in rows)
    print(f"{'measure'.ljust(width)} | value | note")
    print(f"{'-' * width} | ----- | ----")
    for name, value, note in rows:
        print(f"{name.ljust(width)} | {value} | {note}")


if __name__ == "__main__":
    main()
