#!/usr/bin/env python3
"""End-to-end tests of the Windows program under Wine, run from the Linux side.

The real QuillbrightHelper.exe runs under Wine with a virtual display (scripts/wine-env.sh
sets up the prefix, the display and the wineserver). Message boxes are read and answered by
message_box_probe.exe, a Win32 program that finds them on Wine's desktop; the browser is a
stand-in xdg-open on the Linux PATH, to which Wine hands URLs; the service's control protocol
is spoken from here, a Linux client on loopback.

    e2e_test.py EXE PROBE [unittest arguments, e.g. EndToEnd.test_home]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

EXE = ""
PROBE = ""
STATE_KEY = r"HKCU\Software\Quillbright"
CLASSES_KEY = r"HKCU\Software\Classes"
VERB_CLASSES = ["*", "Directory", "Drive", r"Directory\Background", "DesktopBackground"]
VERB_KEYS = ["Quillbright1Select", "Quillbright2Compare", "Quillbright3Home"]
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillbright"


def wine(*args, env=None, timeout=60):
    return subprocess.run(["wine", *args], env=env, timeout=timeout,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def locale_env(locale):
    """The environment with Wine's locale (and so the preferred UI language) set to `locale`."""
    env = dict(os.environ)
    env["LC_ALL"] = locale
    return env


def exported_values(key):
    """The values of a registry key as `reg export` writes them: {name: "dword:..." or text}."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "export.reg")
        if wine("reg", "export", key, path, "/y").returncode != 0 or not os.path.exists(path):
            return None
        with open(path, "rb") as exported:
            text = exported.read().decode("utf-16")
    values = {}
    for line in text.splitlines():
        if line.startswith("@="):
            name, data = "", line[2:]  # the key's default value
        elif line.startswith('"') and '"=' in line:
            name, data = line[1:].split('"=', 1)
        else:
            continue
        if data.startswith('"') and data.endswith('"'):
            data = data[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            values[name] = ("sz", data)
        elif data.startswith("dword:"):
            values[name] = ("dword", int(data[len("dword:"):], 16))
        else:
            values[name] = ("other", data)
    return values


def delete_keys(keys):
    """Deletes keys of HKCU with all below them, in one Wine process (each Wine program takes a
    moment to start, longer on a busy machine); a key that is not there is no error."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "delete.reg")
        with open(path, "w", encoding="utf-16", newline="\r\n") as script:
            script.write("Windows Registry Editor Version 5.00\n")
            for key in keys:
                script.write(f"\n[-HKEY_CURRENT_USER{key.removeprefix('HKCU')}]\n")
        done = wine("reg", "import", windows_path(path))
        if done.returncode != 0:
            raise RuntimeError(f"reg import failed: {done.stderr.decode(errors='replace')}")


def existing_keys(root):
    """The keys at and below `root` (a key of HKCU), named as `root` is and in lower case."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "export.reg")
        if wine("reg", "export", root, path, "/y").returncode != 0 or not os.path.exists(path):
            return set()
        with open(path, "rb") as exported:
            text = exported.read().decode("utf-16")
    return {"hkcu" + line[len("[HKEY_CURRENT_USER"):-1].lower()
            for line in text.splitlines() if line.startswith("[HKEY_CURRENT_USER")}


def delete_state():
    wine("reg", "delete", STATE_KEY, "/f")


def verb_key(cls, key):
    return rf"{CLASSES_KEY}\{cls}\shell\{key}"


def delete_verbs(*others):
    """Deletes the verbs' keys, and the `others` with them."""
    delete_keys([*others, *(verb_key(cls, key) for cls in VERB_CLASSES for key in VERB_KEYS)])


def windows_path(path):
    """The Windows name of a Linux path: Wine shows the Linux root as drive Z:."""
    return "Z:" + path.replace("/", "\\")


def wait_for_file(path, timeout=60):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.2)
    return os.path.exists(path)


def answer_box(press, report_path, timeout_ms=60000):
    """Waits for a message box, reports it and presses `press`; gives the report or None."""
    # The report comes in a file; the probe's output is not read.
    done = subprocess.run(["wine", PROBE, press, str(timeout_ms), report_path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=timeout_ms / 1000 + 30)
    if done.returncode != 0 or not os.path.exists(report_path):
        return None
    with open(report_path, encoding="utf-8") as report:
        return json.load(report)


def answer_boxes(presses, work, timeout=60):
    """Answers the message boxes one program shows one after another, pressing `presses` in
    order; gives their reports (None for a box that did not appear). A box that was just
    answered may still be on the desktop for a moment, so a report equal to the one before, or
    a box without the button to press, counts as not yet there."""
    reports = []
    for index, press in enumerate(presses):
        report = None
        deadline = time.monotonic() + timeout
        while report is None and time.monotonic() < deadline:
            path = os.path.join(work, f"box{index}.json")
            found = answer_box(press, path, timeout_ms=5000)
            if found is not None and (not reports or found != reports[-1]):
                report = found
            elif found is None and os.path.exists(path):
                os.remove(path)
                time.sleep(0.1)
        reports.append(report)
    return reports


def windows_variable(name):
    """The value of an environment variable in Wine's Windows environment."""
    done = wine("cmd", "/c", "echo", f"%{name}%")
    return done.stdout.decode().strip()


def unix_path(path):
    """The Linux name of a Windows path in the prefix."""
    done = subprocess.run(["winepath", "-u", path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    return done.stdout.decode().strip()


def control(port, secret, path, method="GET"):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/__qb/control/{path}",
                                     method=method, headers={"X-QB-Secret": secret})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return reply.status, reply.read()


def fetch(port, target, token):
    """A request of the compare page to the service, with the session's token."""
    request = urllib.request.Request(f"http://127.0.0.1:{port}{target}",
                                     headers={"X-QB-Token": token})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return reply.status, reply.read()


def stop_service():
    """Asks the service named by the settings to quit and waits until it no longer answers."""
    values = exported_values(STATE_KEY) or {}
    if "Port" not in values or "Secret" not in values:
        return
    port, secret = values["Port"][1], values["Secret"][1]
    try:
        control(port, secret, "quit", method="POST")
    except (urllib.error.URLError, ConnectionError):
        return
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            control(port, secret, "hello")
        except (urllib.error.URLError, ConnectionError):
            return
        time.sleep(0.1)


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="qb-e2e-")
        delete_state()

    def tearDown(self):
        delete_state()
        shutil.rmtree(self.work, ignore_errors=True)

    def run_with_box(self, args, press, env=None):
        """Starts the exe, answers its message box; gives the box's report and the exit status."""
        program = subprocess.Popen(["wine", EXE, *args], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            box = answer_box(press, os.path.join(self.work, "box.json"))
            status = program.wait(timeout=60)
        finally:
            if program.poll() is None:
                program.kill()
        return box, status

    def browser_stand_in(self, locale="C.UTF-8"):
        """An environment whose PATH starts with a stand-in xdg-open; gives it and its log."""
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        log = os.path.join(self.work, "xdg-open.log")
        stand_in = os.path.join(bin_dir, "xdg-open")
        with open(stand_in, "w") as script:
            script.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{log}"\n')
        os.chmod(stand_in, 0o755)
        env = locale_env(locale)
        env["PATH"] = bin_dir + os.pathsep + env["PATH"]
        return env, log

    def run_exe(self, args, env, cwd=None):
        """Runs the exe to its end in `cwd` (Wine's working directory follows it); its output
        goes to a file, as the service it may start detached must not hold a pipe of this test
        open."""
        with open(os.path.join(self.work, "out.txt"), "wb") as out:
            return subprocess.run(["wine", EXE, *args], env=env, cwd=cwd, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=60).returncode

    def check_unknown_command(self, locale, caption, text):
        for args in (["bogus"], ["select"], ["Install"]):
            with self.subTest(args=args):
                box, status = self.run_with_box(args, "ok", env=locale_env(locale))
                self.assertIsNotNone(box, "no message box appeared")
                self.assertEqual(box["caption"], caption)
                self.assertEqual(box["text"], text)
                self.assertEqual(len(box["buttons"]), 1)  # OK alone
                self.assertEqual(status, 1)

    def test_unknown_command_english(self):
        self.check_unknown_command("en_US.UTF-8", "Quillbright Helper",
                                   "Quillbright Helper: unknown command.")

    def test_unknown_command_chinese(self):
        self.check_unknown_command("zh_CN.UTF-8", "Quillbright 助手", "Quillbright 助手：未知的命令。")

    def test_home_opens_the_site_in_the_browser(self):
        env, log = self.browser_stand_in("zh_CN.UTF-8")
        self.assertEqual(wine("reg", "add", STATE_KEY, "/v", "Site", "/t", "REG_SZ",
                              "/d", "http://127.0.0.1:9/site//", "/f").returncode, 0)

        done = wine(EXE, "home", "extra", "words", env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The URL travels through Wine's browser launcher, which runs after the exe has ended.
        wait_for_file(log)
        with open(log) as lines:
            self.assertEqual(lines.read().splitlines(), ["http://127.0.0.1:9/site/zh/?from=explorer"])

    def test_serve_stores_its_settings_and_answers_a_linux_client(self):
        service = subprocess.Popen(["wine", EXE, "serve"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            values = None
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                values = exported_values(STATE_KEY)
                if values and "Port" in values and "Secret" in values:
                    break
                time.sleep(0.2)
            self.assertIsNotNone(values, "serve created no settings")
            port_type, port = values["Port"]
            secret_type, secret = values["Secret"]
            self.assertEqual(port_type, "dword")
            self.assertTrue(20000 <= port <= 59999, port)
            self.assertEqual(secret_type, "sz")
            self.assertRegex(secret, r"^[0-9a-f]{64}$")

            reply = None
            deadline = time.monotonic() + 60
            while reply is None and time.monotonic() < deadline:
                try:
                    reply = control(port, secret, "hello")
                except (urllib.error.URLError, ConnectionError):
                    time.sleep(0.1)
            self.assertIsNotNone(reply, "the service never answered")
            status, body = reply
            self.assertEqual(status, 200)
            hello = json.loads(body)
            self.assertEqual(hello["app"], "quillbright-helper")
            self.assertEqual(hello["version"], "0.1.0")
            with self.assertRaises(urllib.error.HTTPError) as refused:
                control(port, "0" * 64, "hello")
            self.assertEqual(refused.exception.code, 403)

            # A second service finds the first one running and leaves at once.
            second = wine(EXE, "serve")
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIsNone(service.poll())

            status, _ = control(port, secret, "quit", method="POST")
            self.assertEqual(status, 204)
            self.assertEqual(service.wait(timeout=60), 0)
        finally:
            if service.poll() is None:
                service.kill()


    def test_select_then_compare_opens_the_session_page(self):
        # English texts, and file names in UTF-8 (a locale that is not installed would leave Wine
        # with ASCII names only).
        env, log = self.browser_stand_in()
        folder = os.path.join(self.work, "docs 文件")
        os.mkdir(folder)
        left = os.path.join(folder, "-left 'q' ü.csv")
        right = os.path.join(folder, "right  比较.xlsx")
        for path, content in ((left, "left content"), (right, "right content")):
            with open(path, "w") as item:
                item.write(content)
        delete_verbs()
        try:
            # Relative paths as typed, the first one beginning with a dash.
            self.assertEqual(self.run_exe(["select", os.path.basename(left)], env, folder), 0)
            state = exported_values(STATE_KEY)
            self.assertEqual(state["LeftPath"], ("sz", windows_path(left)))
            self.assertEqual(state["LeftIsDir"], ("dword", 0))
            compare_verb = exported_values(verb_key("*", "Quillbright2Compare"))
            self.assertEqual(compare_verb["MUIVerb"], ("sz", "Compare with “-left 'q' ü.csv”"))
            self.assertEqual(compare_verb["MultiSelectModel"], ("sz", "Single"))
            kind, icon = compare_verb["Icon"]
            self.assertTrue(icon.endswith("QuillbrightHelper.exe,0"), icon)
            command = exported_values(verb_key("*", "Quillbright2Compare") + r"\command")
            self.assertEqual(command[""], ("sz", f'"{icon[:-2]}" compare "%1"'))
            self.assertIsNone(exported_values(verb_key("Directory", "Quillbright2Compare")))

            # No service runs yet: compare starts one detached and finds it by polling.
            self.assertEqual(self.run_exe(["compare", os.path.basename(right)], env, folder), 0)
            self.assertTrue(wait_for_file(log), "the browser was not opened")
            with open(log) as lines:
                urls = lines.read().splitlines()
            self.assertEqual(len(urls), 1, urls)
            state = exported_values(STATE_KEY)
            port = state["Port"][1]
            self.assertRegex(urls[0], rf"^http://127\.0\.0\.1:{port}/workspace\.html\?lang=en"
                                      r"#qb=[0-9a-f]{64}$")
            token = urls[0].split("#qb=")[1]

            status, body = fetch(port, "/__qb/session", token)
            self.assertEqual(status, 200)
            session = json.loads(body)
            self.assertEqual(session["kind"], "files")
            self.assertEqual(session["tool"], "table")
            self.assertEqual(session["left"]["name"], "-left 'q' ü.csv")
            self.assertEqual(session["right"]["name"], "right  比较.xlsx")
            self.assertEqual(fetch(port, "/__qb/file?side=left&path=", token)[1], b"left content")

            # The left side is used up and the compare verb is gone.
            self.assertNotIn("LeftPath", state)
            self.assertIsNone(exported_values(verb_key("*", "Quillbright2Compare")))
            self.assertIsNotNone(exported_values(verb_key("*", "Quillbright1Select")))
        finally:
            stop_service()
            delete_verbs()

    def test_compare_shows_its_boxes(self):
        env = locale_env("C.UTF-8")
        item = os.path.join(self.work, "Item.txt")
        with open(item, "w") as written:
            written.write("x")
        delete_verbs()
        try:
            box, status = self.run_with_box(["compare", windows_path(item)], "ok", env=env)
            self.assertIsNotNone(box, "no message box appeared")
            self.assertEqual(box["text"], "Nothing is selected as left yet. Right-click a file or "
                                          "folder and choose “Select as left to compare” first.")
            self.assertEqual(len(box["buttons"]), 1)
            self.assertEqual(status, 0)

            self.assertEqual(self.run_exe(["select", windows_path(item)], env), 0)
            # The same file in other letter case, reached through "..".
            other = windows_path(os.path.join(self.work, "sub", "..", "ITEM.TXT"))
            box, status = self.run_with_box(["compare", other], "ok", env=env)
            self.assertIsNotNone(box, "no message box appeared")
            self.assertEqual(box["text"],
                             "An item can’t be compared with itself. Choose another file or folder.")
            self.assertEqual(status, 0)
            self.assertEqual(exported_values(STATE_KEY)["LeftPath"], ("sz", windows_path(item)))
        finally:
            delete_verbs()

    def test_install_update_and_uninstall_from_the_installed_copy(self):
        env = locale_env("C.UTF-8")
        local = windows_variable("LOCALAPPDATA")
        self.assertRegex(local, r"^[A-Za-z]:\\")
        folder = local + r"\Programs\Quillbright"
        exe = folder + r"\QuillbrightHelper.exe"
        linux_folder = unix_path(folder)
        self.assertTrue(linux_folder.startswith("/"), linux_folder)
        delete_verbs(UNINSTALL_KEY)
        shutil.rmtree(linux_folder, ignore_errors=True)
        try:
            # The run without a command from another copy asks to install.
            program = subprocess.Popen(["wine", EXE], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            asked, done = answer_boxes(["yes", "ok"], self.work)
            self.assertEqual(program.wait(timeout=60), 0)
            self.assertIsNotNone(asked, "no question appeared")
            self.assertTrue(asked["text"].startswith("Install Quillbright Helper 0.1.0?\n"),
                            asked["text"])
            self.assertEqual(len(asked["buttons"]), 2)  # Yes and No
            self.assertIsNotNone(done, "no closing message appeared")
            self.assertTrue(done["text"].startswith("Installed.\n"), done["text"])

            with open(os.path.join(linux_folder, "QuillbrightHelper.exe"), "rb") as copied, \
                    open(EXE, "rb") as original:
                self.assertEqual(copied.read(), original.read())
            size = os.path.getsize(EXE)
            entry = exported_values(UNINSTALL_KEY)
            self.assertEqual(entry, {
                "DisplayName": ("sz", "Quillbright Helper"),
                "DisplayVersion": ("sz", "0.1.0"),
                "Publisher": ("sz", "Quillbright"),
                "URLInfoAbout": ("sz", "https://quillbright.app/"),
                "DisplayIcon": ("sz", exe + ",0"),
                "InstallLocation": ("sz", folder),
                "UninstallString": ("sz", f'"{exe}" uninstall'),
                "QuietUninstallString": ("sz", f'"{exe}" uninstall --quiet'),
                "NoModify": ("dword", 1),
                "NoRepair": ("dword", 1),
                "EstimatedSize": ("dword", size // 1024),
            })
            state = exported_values(STATE_KEY)
            self.assertEqual(state["Port"][0], "dword")
            self.assertRegex(state["Secret"][1], r"^[0-9a-f]{64}$")
            select = exported_values(verb_key("Drive", "Quillbright1Select") + r"\command")
            self.assertEqual(select[""], ("sz", f'"{exe}" select "%1"'))
            home = exported_values(verb_key("DesktopBackground", "Quillbright3Home"))
            self.assertEqual(home["Icon"], ("sz", exe + ",0"))
            self.assertIsNone(exported_values(verb_key("*", "Quillbright2Compare")))

            # Run again from elsewhere: the update question, even for the same version. No.
            box, status = self.run_with_box([], "no", env=env)
            self.assertIsNotNone(box, "no question appeared")
            self.assertEqual(box["text"], "Quillbright Helper 0.1.0 is installed. Update to 0.1.0?")
            self.assertEqual(status, 0)

            # From the installed copy: uninstall; the folder goes once the program has ended.
            os.makedirs(os.path.join(linux_folder, "cache"), exist_ok=True)
            with open(os.path.join(linux_folder, "cache", "page.body"), "w") as page:
                page.write("cached")
            program = subprocess.Popen(["wine", exe], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            asked, done = answer_boxes(["yes", "ok"], self.work)
            self.assertEqual(program.wait(timeout=60), 0)
            ended = time.monotonic()
            self.assertIsNotNone(asked, "no question appeared")
            self.assertEqual(asked["text"], "Quillbright Helper 0.1.0 is installed.\n\nUninstall it?")
            self.assertIsNotNone(done, "no closing message appeared")
            self.assertEqual(done["text"], "Quillbright Helper has been uninstalled.")
            self.assertIsNone(exported_values(UNINSTALL_KEY))
            self.assertIsNone(exported_values(STATE_KEY))
            classes = existing_keys(CLASSES_KEY)
            self.assertIn(CLASSES_KEY.lower(), classes)
            for cls in VERB_CLASSES:
                for key in VERB_KEYS:
                    self.assertNotIn(verb_key(cls, key).lower(), classes)
            # A generous bound; the interpreter waits about two seconds first.
            deadline = time.monotonic() + 60
            while os.path.exists(linux_folder) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertFalse(os.path.exists(linux_folder))
            print(f"\nthe install folder went {time.monotonic() - ended:.1f} s after the "
                  "program ended", file=sys.stderr)
        finally:
            delete_verbs(UNINSTALL_KEY)
            shutil.rmtree(linux_folder, ignore_errors=True)


if __name__ == "__main__":
    EXE, PROBE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
