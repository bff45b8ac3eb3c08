#!/usr/bin/python3
"""Thunar shows the program's verbs and runs them: the real executable is installed into a home of
the test's own, Thunar runs on a virtual display, a file with an awkward name is right-clicked
with xdotool, the menu is read through the accessibility bus, and choosing "Select as left to
compare" must leave that file as the left side in the settings.

    thunar_menu_test.py EXE SCREENSHOT_DIR

Exits 77 (CTest's skip code) when Thunar, Xvfb, xdotool or Python's AT-SPI binding is missing.
A screenshot of the screen at the failure (xwd) is kept in SCREENSHOT_DIR.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
WAIT = 60  # seconds: a hang detector, never a speed goal
FILE_NAME = "-pick 'me' $x %f ü.txt"
SELECT_LABEL = "Select as left to compare"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import hive  # noqa: E402  the settings hive, read as the program writes it



def wait_for(what, probe):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.5)
    raise AssertionError("gave up waiting for " + what)


def accessibles(root, depth=0):
    """Every accessible below `root`, depth first; those that vanish on the way are skipped."""
    if depth > 40:
        return
    yield root
    try:
        count = root.get_child_count()
    except Exception:
        return
    for i in range(min(count, 200)):
        try:
            child = root.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            yield from accessibles(child, depth + 1)


def probe(role, name):
    """Prints the centre of the showing accessible of `role` named `name` in Thunar, if any. Runs
    in a process of its own: the AT-SPI library ends the whole process when it finds no bus."""
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != "thunar":
            continue
        for a in accessibles(app):
            try:
                if a.get_role_name() != role or a.get_name() != name:
                    continue
                if not a.get_state_set().contains(Atspi.StateType.SHOWING):
                    continue
                box = a.get_extents(Atspi.CoordType.SCREEN)
            except Exception:
                continue
            if box.width > 1 and box.height > 1 and box.x >= 0 and box.y >= 0:
                print(box.x + box.width // 2, box.y + box.height // 2)
                return


def find_shown(env, role, name):
    """The centre of the showing accessible of `role` named `name` in Thunar, or None."""
    try:
        found = subprocess.run([sys.executable, os.path.abspath(__file__), "--probe", role, name],
                               env=env, capture_output=True, text=True, timeout=WAIT)
    except subprocess.TimeoutExpired:
        return None
    words = found.stdout.split()
    return (int(words[0]), int(words[1])) if len(words) == 2 else None


def left_path(config_home):
    """The LeftPath value of the settings hive; None while there is none."""
    os.environ["XDG_CONFIG_HOME"] = config_home
    return hive.get("Software\\Quillbright", "LeftPath")


def main():
    if sys.argv[1] == "--probe":
        probe(sys.argv[2], sys.argv[3])
        return 0
    exe, shots = sys.argv[1], sys.argv[2]
    for tool in ("thunar", "Xvfb", "xdotool", "dbus-run-session"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIP
    binding = subprocess.run(
        [sys.executable, "-c", "import gi; gi.require_version('Atspi', '2.0')"], capture_output=True)
    if binding.returncode != 0:
        print("skipped: Python's AT-SPI binding (python3-gi, gir1.2-atspi-2.0) is not installed")
        return SKIP

    home = tempfile.mkdtemp(prefix="qb-thunar-")
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env[name] = os.path.join(home, name)
        os.makedirs(env[name], mode=0o700)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env["LANG"] = "en_US.UTF-8"
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    files = os.path.join(home, "files")
    os.makedirs(files)
    target = os.path.join(files, FILE_NAME)
    with open(target, "w") as f:
        f.write("left\n")
    # Thunar opens in the details view, whose rows the accessibility bus names.
    channel = os.path.join(env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(channel)
    with open(os.path.join(channel, "thunar.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<channel name="thunar" version="1.0">\n'
                '  <property name="last-view" type="string" value="ThunarDetailsView"/>\n'
                "</channel>\n")

    installed = subprocess.run([exe, "install", "--quiet"], env=env, timeout=WAIT)
    if installed.returncode != 0:
        print("install failed")
        return 1

    started = []
    try:
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=[write_fd],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        started.append(xvfb)
        os.close(write_fd)
        display = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not display.endswith(b"\n"):
                piece = pipe.read(1)
                if not piece:
                    break
                display += piece
        env["DISPLAY"] = ":" + display.decode().strip()
        os.environ["DISPLAY"] = env["DISPLAY"]
        thunar = subprocess.Popen(["dbus-run-session", "--", "thunar", files], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        started.append(thunar)

        try:
            row = wait_for("Thunar's row of the file",
                           lambda: find_shown(env, "table cell", FILE_NAME))
            xdo = ["xdotool", "mousemove", str(row[0]), str(row[1])]
            subprocess.run(xdo + ["click", "1"], env=env, check=True, timeout=WAIT)
            subprocess.run(xdo + ["click", "3"], env=env, check=True, timeout=WAIT)
            item = wait_for("the select verb in the menu",
                            lambda: find_shown(env, "menu item", SELECT_LABEL))
            for label in ("Compare with left item", "Visit Quillbright website"):
                assert find_shown(env, "menu item", label), "not in the menu: " + label
            subprocess.run(["xdotool", "mousemove", str(item[0]), str(item[1]), "click", "1"],
                           env=env, check=True, timeout=WAIT)
            chosen = wait_for("the left side in the settings",
                              lambda: left_path(env["XDG_CONFIG_HOME"]) == target)
            assert chosen
        except AssertionError as failure:
            os.makedirs(shots, exist_ok=True)
            shot = os.path.join(shots, "thunar_menu_failure.xwd")
            if shutil.which("xwd"):
                subprocess.run(["xwd", "-root", "-silent", "-out", shot], env=env, timeout=WAIT)
                print("screenshot:", shot)
            print("FAILED:", failure, "; left side:", left_path(env["XDG_CONFIG_HOME"]))
            return 1
    finally:
        for process in reversed(started):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
        shutil.rmtree(home, ignore_errors=True)
    print("Thunar showed the verbs and its select verb chose", repr(FILE_NAME))
    return 0


if __name__ == "__main__":
    sys.exit(main())
