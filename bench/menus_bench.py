#!/usr/bin/env python3
"""Times select and compare (with the local service running) of two builds; prints one table.

    menus_bench.py BASELINE_EXE EXE

Each build runs in a home of its own (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME) with a stand-in
xdg-open and zenity first on the PATH; a time is from the command's start to its end. Each
compare is preceded by a select, as a comparison clears the left side.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 30
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import hive  # noqa: E402
from compare_bench import quit_service, stand_in  # noqa: E402


def timed(command, env):
    begin = time.perf_counter()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    return time.perf_counter() - begin


def measure(exe):
    work = tempfile.mkdtemp(prefix="qb-menus-bench-")
    try:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        stand_in(bin_dir, "xdg-open", "exit 0")
        stand_in(bin_dir, "zenity", "exit 0")
        env = dict(os.environ)
        env["PATH"] = bin_dir + os.pathsep + env["PATH"]
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_DATA_HOME", "data")):
            env[name] = os.path.join(work, sub)
            os.makedirs(env[name])
        left = os.path.join(work, "left.txt")
        right = os.path.join(work, "right.txt")
        for path in (left, right):
            with open(path, "w") as out:
                out.write("one\n")
        select = [exe, "select", left]
        compare = [exe, "compare", right]
        # The first comparison starts the service; the ones measured find it running.
        timed(select, env)
        timed(compare, env)
        selects, compares = [], []
        for _ in range(RUNS):
            selects.append(timed(select, env))
            compares.append(timed(compare, env))
        os.environ["XDG_CONFIG_HOME"] = env["XDG_CONFIG_HOME"]
        port, secret = hive.get("Software\\Quillbright", "Port"), hive.get(
            "Software\\Quillbright", "Secret")
        if port is not None and secret is not None:
            quit_service(port, secret)
        menus = sum(len(files) for _, _, files in os.walk(env["XDG_DATA_HOME"]))
        return selects, compares, menus
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    base_select, base_compare, _ = measure(os.path.abspath(sys.argv[1]))
    select, compare, files = measure(os.path.abspath(sys.argv[2]))

    def ms(values):
        return statistics.median(values) * 1000

    rows = [("measure (median of %d)" % RUNS, "before the Linux menus", "with them", "difference",
             "aim")]
    for name, before, after in (("select", base_select, select),
                                ("compare, service running", base_compare, compare)):
        rows.append((name, f"{ms(before):.1f} ms", f"{ms(after):.1f} ms",
                     f"{ms(after) - ms(before):+.1f} ms", "within 5 ms"))
    rows.append(("files below XDG_DATA_HOME with the menus", "", str(files), "", ""))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for index, row in enumerate(rows):
        print(" | ".join(cell.ljust(width) for cell, width in zip(row, widths)))
        if index == 0:
            print(" | ".join("-" * width for width in widths))


if __name__ == "__main__":
    main()
