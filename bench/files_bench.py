#!/usr/bin/env python3
"""The file-access API against plain tools on the same files; prints one table.

    files_bench.py EXE
"""

import json
import os
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

BIG = 1 << 30          # the file read through the API and through nginx
LISTED = 100_000       # files in the listed folder
WRITTEN = 100 << 20    # the body of the write
RUNS = 3


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def timed(command):
    begin = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - begin


def best(command):
    return min(timed(command) for _ in range(RUNS))


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def start_nginx(root, port, work):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as out:
        out.write(f"""daemon off; worker_processes 1; pid {work}/nginx.pid;
error_log {work}/nginx-error.log; events {{ worker_connections 64; }}
http {{ access_log off; sendfile on; tcp_nopush on;
  server {{ listen 127.0.0.1:{port}; root {root}; }} }}
""")
    process = subprocess.Popen(["nginx", "-c", conf, "-p", work])
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return process
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nginx did not start")


def main():
    exe = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="qb-files-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    service = nginx = None
    try:
        left, right = os.path.join(work, "left"), os.path.join(work, "right")
        os.makedirs(os.path.join(left, "many"))
        os.makedirs(right)
        with open(os.path.join(left, "big.bin"), "wb") as big:
            chunk = os.urandom(1 << 20)
            for _ in range(BIG >> 20):
                big.write(chunk)
        for i in range(LISTED):
            open(os.path.join(left, "many", f"file-{i:06d}.txt"), "wb").close()
        with open(os.path.join(work, "body.bin"), "wb") as body:
            body.write(os.urandom(WRITTEN))

        port, secret = free_port(), secrets.token_hex(32)
        service = subprocess.Popen([exe, "serve", "--port", str(port), "--secret", secret,
                                    "--site", "http://127.0.0.1:9", "--cache", "",
                                    "--permanent-delete"])
        base = f"http://127.0.0.1:{port}"
        for _ in range(100):
            try:
                urllib.request.urlopen(urllib.request.Request(
                    base + "/__qb/control/hello", headers={"X-QB-Secret": secret}), timeout=1)
                break
            except OSError:
                time.sleep(0.05)
        request = urllib.request.Request(
            base + "/__qb/control/session", method="POST",
            data=json.dumps({"left": left, "right": right}).encode(),
            headers={"X-QB-Secret": secret})
        token = json.load(urllib.request.urlopen(request, timeout=5))["token"]
        auth = ["-H", f"X-QB-Token: {token}"]

        nginx_port = free_port()
        nginx = start_nginx(left, nginx_port, work)

        curl = ["curl", "-sS", "--fail", "-o", "/dev/null"]
        api_read = best(curl + auth + [f"{base}/__qb/file?side=left&path=big.bin"])
        nginx_read = best(curl + [f"http://127.0.0.1:{nginx_port}/big.bin"])
        rss = peak_rss_kib(service.pid)
        api_list = best(curl + auth + [f"{base}/__qb/list?side=left&path=many"])
        find_list = best(["find", os.path.join(left, "many"), "-mindepth", "1", "-maxdepth", "1",
                          "-printf", "%f %s %T@ %y\n"])
        api_put = best(curl + auth + ["-T", os.path.join(work, "body.bin"),
                                      f"{base}/__qb/file?side=right&path=put.bin"])
        dd_put = best(["dd", f"if={os.path.join(work, 'body.bin')}",
                       f"of={os.path.join(right, 'dd.bin')}", "bs=1M"])

        rows = [
            ("read 1 GiB: API", f"{BIG / api_read / 2**20:.0f} MiB/s", ""),
            ("read 1 GiB: nginx", f"{BIG / nginx_read / 2**20:.0f} MiB/s",
             f"API/nginx {nginx_read / api_read:.2f} (aim at least 0.9)"),
            ("service peak resident memory", f"{rss / 1024:.1f} MiB", "aim under 16 MiB"),
            (f"list {LISTED} files: API", f"{api_list * 1000:.0f} ms", ""),
            (f"list {LISTED} files: find (readdir + lstat)", f"{find_list * 1000:.0f} ms",
             f"API/find {api_list / find_list:.2f}x (aim within 2x)"),
            ("write 100 MiB: API PUT", f"{api_put * 1000:.0f} ms", ""),
            ("write 100 MiB: dd", f"{dd_put * 1000:.0f} ms",
             f"API/dd {api_put / dd_put:.2f}x (aim within 1.5x)"),
        ]
        width = max(len(row[0]) for row in rows)
        print(f"{'measure'.ljust(width)} | value | note")
        print(f"{'-' * width} | ----- | ----")
        for name, value, note in rows:
            print(f"{name.ljust(width)} | {value} | {note}")
    finally:
        for process in (service, nginx):
            if process is not None:
                process.terminate()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
