#!/usr/bin/env python3
"""Reads and writes values of the Linux settings hive, as `reg query` and `reg add` do on
Windows: for scripts and benchmarks that point the program at another site or need the running
service's port and secret.

    hive.py get 'Software\\Quillbright' NAME
    hive.py set 'Software\\Quillbright' NAME TEXT

The hive is $XDG_CONFIG_HOME/quillbright/registry.sqlite3 (~/.config when XDG_CONFIG_HOME is unset);
the program creates it on its first run.
"""

import os
import sqlite3
import sys

REG_SZ = 1


def hive_path():
    base = os.environ.get("XDG_CONFIG_HOME", "")
    if not base.startswith("/"):
        base = os.path.join(os.environ["HOME"], ".config")
    return os.path.join(base, "quillbright", "registry.sqlite3")


def key_id(db, path, create=False):
    """The id of the key at `path` (elements separated by backslashes); None when missing."""
    parent = 0
    for name in path.split("\\"):
        row = db.execute("SELECT id FROM keys WHERE parent = ? AND folded = ?",
                         (parent, name.lower())).fetchone()
        if row is None:
            if not create:
                return None
            row = (db.execute("INSERT INTO keys(parent, name, folded) VALUES (?, ?, ?)",
                              (parent, name, name.lower())).lastrowid,)
        parent = row[0]
    return parent


def get(key, name):
    """The value's text or number, or None when it is missing."""
    if not os.path.exists(hive_path()):
        return None
    with sqlite3.connect(hive_path(), timeout=10) as db:
        key_row = key_id(db, key)
        if key_row is None:
            return None
        row = db.execute("SELECT type, text, number FROM vals WHERE key = ? AND folded = ?",
                         (key_row, name.lower())).fetchone()
    if row is None:
        return None
    kind, text, number = row
    return bytes(text).decode("utf-8") if kind == REG_SZ else number


def set_text(key, name, text):
    with sqlite3.connect(hive_path(), timeout=10) as db:
        key_row = key_id(db, key, create=True)
        db.execute("INSERT OR REPLACE INTO vals(key, name, folded, type, text, number) "
                   "VALUES (?, ?, ?, ?, ?, 0)",
                   (key_row, name, name.lower(), REG_SZ, text.encode("utf-8")))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "get":
        value = get(sys.argv[2], sys.argv[3])
        if value is None:
            sys.exit(1)
        print(value)
    elif len(sys.argv) == 5 and sys.argv[1] == "set":
        set_text(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
