#!/usr/bin/env python3
"""Times the compare command from its start to the URL reaching the browser; prints one table.

    compare_bench.py LINUX_EXE WINDOWS_EXE

The browser is a stand-in xdg-open first on the PATH that writes the time it was started
($EPOCHREALTIME) and its argument: on Linux the private page that redirects to the compare
URL, under Wine the URL itself (through winebrowser). Each run selects the left file first, as
a comparison clears the left side.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

RUNS = 20
WINE_RUNS = 10
STATE = "Software\\Quillbright"
HERE = os.path.dirname(os.path.abspath(__file__))


def stand_in(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as script:
        script.write("#!/bin/bash\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def quit_service(port, secret):
    """Asks the service to quit and waits until it no longer answers."""
    def call(path, method):
        request = urllib.request.Request(f"http://127.0.0.1:{port}/__qb/control/{path}",
                                         method=method, headers={"X-QB-Secret": secret})
        with urllib.request.urlopen(request, timeout=2) as reply:
            reply.read()
    try:
        call("quit", "POST")
    except OSError:
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            call("hello", "GET")
        except OSError:
            return
        time.sleep(0.05)


class World:
    """A home of its own with the stand-ins, two sample files and the browser's log."""

    def __init__(self, windows):
        self.work = tempfile.mkdtemp(prefix="qb-compare-bench-")
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        self.log = os.path.join(self.work, "browser.log")
        stand_in(bin_dir, "xdg-open", f'printf "%s %s\\n" "$EPOCHREALTIME" "$1" >> "{self.log}"')
        stand_in(bin_dir, "zenity", "exit 0")
        self.env = dict(os.environ)
        self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        if not windows:
            for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                              ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "runtime")):
                self.env[name] = os.path.join(self.work, sub)
                os.makedirs(self.env[name])
        self.left = os.path.join(self.work, "left.txt")
        self.right = os.path.join(self.work, "right.txt")
        for path, text in ((self.left, "one\ntwo\n"), (self.right, "one\nthree\n")):
            with open(path, "w") as out:
                out.write(text)

    def lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return log.read().splitlines()


def measure(world, command, select, stop, runs):
    """Seconds from each compare's start to the browser's, after `stop` (or not) each time."""
    times = []
    for _ in range(runs):
        if stop:
            stop()
        subprocess.run(select, env=world.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        seen = len(world.lines())
        begin = time.time()
        process = subprocess.Popen(command, env=world.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while len(world.lines()) == seen and time.monotonic() < deadline:
            time.sleep(0.001)
        process.wait(timeout=30)
        lines = world.lines()
        if len(lines) == seen:
            raise RuntimeError("the browser was never opened: " + " ".join(command))
        stamp, opened = lines[-1].split(" ", 1)
        if command[0] != "xdg-open" and "#qb=" not in compare_url(opened):
            raise RuntimeError("the browser was not sent to a compare page: " + opened)
        times.append(float(stamp) - begin)
    return times


def compare_url(opened):
    """The URL the browser was sent to: on Linux the meta refresh of the redirect page it got."""
    if not os.path.isabs(opened):
        return opened
    with open(opened) as page:
        found = re.search(r'http-equiv="refresh" content="0;url=([^"]*)"', page.read())
    return found.group(1).replace("&amp;", "&") if found else ""


def linux(exe):
    world = World(windows=False)
    sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
    import hive

    def stop():
        os.environ["XDG_CONFIG_HOME"] = world.env["XDG_CONFIG_HOME"]
        port, secret = hive.get(STATE, "Port"), hive.get(STATE, "Secret")
        if port is not None and secret is not None:
            quit_service(port, secret)

    try:
        select = [exe, "select", world.left]
        command = [exe, "compare", world.right]
        cold = measure(world, command, select, stop, RUNS)
        warm = measure(world, command, select, None, RUNS)
        stop()
        browser = measure(world, ["xdg-open", "http://127.0.0.1/"], ["true"], None, RUNS)
        return cold, warm, browser
    finally:
        shutil.rmtree(world.work, ignore_errors=True)


def wine_values():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "state.reg")
        subprocess.run(["wine", "reg", "export", "HKCU\\" + STATE, path, "/y"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(path):
            return {}
        with open(path, "rb") as exported:
            text = exported.read().decode("utf-16")
    values = {}
    for line in text.splitlines():
        if line.startswith('"Port"=dword:'):
            values["Port"] = int(line.split(":", 1)[1], 16)
        elif line.startswith('"Secret"="'):
            values["Secret"] = line[len('"Secret"="'):-1]
    return values


def windows(exe):
    world = World(windows=True)

    def stop():
        values = wine_values()
        if "Port" in values and "Secret" in values:
            quit_service(values["Port"], values["Secret"])

    def winpath(path):
        return "Z:" + path.replace("/", "\\")

    try:
        subprocess.run(["wine", "reg", "delete", "HKCU\\" + STATE, "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        select = ["wine", exe, "select", winpath(world.left)]
        command = ["wine", exe, "compare", winpath(world.right)]
        cold = measure(world, command, select, stop, WINE_RUNS)
        warm = measure(world, command, select, None, WINE_RUNS)
        stop()
        return cold, warm
    finally:
        subprocess.run(["wine", "reg", "delete", "HKCU\\" + STATE, "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(world.work, ignore_errors=True)


def ms(values):
    return f"{statistics.median(values) * 1000:.1f} ms"


def spread(values):
    return f"min {min(values) * 1000:.1f}, max {max(values) * 1000:.1f}"


def main():
    cold, warm, browser = linux(os.path.abspath(sys.argv[1]))
    wine_cold, wine_warm = windows(os.path.abspath(sys.argv[2]))
    rows = [
        ("measure", "median", "spread", "aim"),
        ("Linux: compare, service running", ms(warm), spread(warm), "under 15 ms"),
        ("Linux: compare, no service (started, polled)", ms(cold), spread(cold), "under 150 ms"),
        ("Linux: the stand-in browser's own start (included above)", ms(browser),
         spread(browser), ""),
        ("Wine: compare, service running", ms(wine_warm), spread(wine_warm), ""),
        ("Wine: compare, no service (started, polled)", ms(wine_cold), spread(wine_cold), ""),
    ]
    widths = [max(len(row[i]) for row in rows) for i in range(4)]
    for index, row in enumerate(rows):
        print(" | ".join(cell.ljust(width) for cell, width in zip(row, widths)))
        if index == 0:
            print(" | ".join("-" * width for width in widths))


if __name__ == "__main__":
    main()
