#!/usr/bin/env python3
"""Prints what a folder tree holds, one JSON line per entry below the top:
relative path, kind, permission bits, and for a file its size, SHA-256 and
user.* extended attributes, for a link its target. Links are listed, never
followed. Written apart from the program, to check its folder moves."""
import hashlib
import json
import os
import stat
import sys


def attributes(path):
    names = [n for n in os.listxattr(path, follow_symlinks=False) if n.startswith("user.")]
    return {n: os.getxattr(path, n, follow_symlinks=False).hex() for n in sorted(names)}


def entry(top, path):
    info = os.lstat(path)
    row = {"path": os.path.relpath(path, top), "mode": oct(stat.S_IMODE(info.st_mode))}
    if stat.S_ISLNK(info.st_mode):
        row.update(kind="link", target=os.readlink(path))
    elif stat.S_ISDIR(info.st_mode):
        row.update(kind="folder", xattrs=attributes(path))
    elif stat.S_ISREG(info.st_mode):
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                digest.update(chunk)
        row.update(kind="file", size=info.st_size, sha256=digest.hexdigest(), xattrs=attributes(path))
    else:
        row.update(kind="other")
    return row


def manifest(top):
    rows = []
    for folder, dirs, files in os.walk(top):
        # os.walk lists a link to a folder among dirs and does not enter it.
        for name in dirs + files:
            rows.append(entry(top, os.path.join(folder, name)))
    return sorted(rows, key=lambda row: row["path"])


if __name__ == "__main__":
    for row in manifest(sys.argv[1]):
        print(json.dumps(row, sort_keys=True))
