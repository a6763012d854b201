#!/usr/bin/env python3
"""Whether the window's browser profile has written a local-storage item to disk.

    stored_item.py PROFILE_DIR KEY [TEXT]

Exits 0 when a local-storage database under PROFILE_DIR holds KEY (and, with TEXT, a value
that contains TEXT), else 1. The browser keeps the page's local storage in SQLite files
(table ItemTable: key, value as UTF-16 text) and writes them a moment after the page sets an
item; a window check waits on this before it closes the window and expects the item back.
"""
import os
import sqlite3
import sys


def values(db_path, key):
    try:
        con = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=1)
        try:
            rows = con.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchall()
        finally:
            con.close()
    except sqlite3.Error:
        return []
    out = []
    for (value,) in rows:
        if isinstance(value, bytes):
            try:
                out.append(value.decode("utf-16-le"))
            except UnicodeDecodeError:
                out.append(value.decode("utf-8", "replace"))
        else:
            out.append(str(value))
    return out


def main():
    profile, key = sys.argv[1], sys.argv[2]
    text = sys.argv[3] if len(sys.argv) > 3 else None
    for folder, _, files in os.walk(profile):
        for name in files:
            if name.endswith(("-wal", "-shm", "-journal")):
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if f.read(16) != b"SQLite format 3\x00":
                    continue
            for value in values(path, key):
                if text is None or text in value:
                    return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
