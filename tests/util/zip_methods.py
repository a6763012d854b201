#!/usr/bin/env python3
"""Writes an archive of entries packed by bzip2 and by LZMA, as Python's zipfile packs them (the
same as other tools that offer these methods), for the archive reader's tests.
    zip_methods.py OUT.zip
The text entries hold what text_of() gives; tests/util/zip_reader_test.cpp makes the same text."""
import os
import sys
import zipfile


def text_of(lines):
    return "".join(f"line {i} of the world\n" for i in range(lines)).encode()


# Longer than what the reader unpacks at a time (256 KiB), so that it comes out in pieces.
LONG = text_of(20000)
SHORT = text_of(3)

entries = [
    ("long.bzip2.txt", LONG, zipfile.ZIP_BZIP2),
    ("long.lzma.txt", LONG, zipfile.ZIP_LZMA),
    ("short.bzip2.txt", SHORT, zipfile.ZIP_BZIP2),
    ("short.lzma.txt", SHORT, zipfile.ZIP_LZMA),
    ("empty.bzip2.txt", b"", zipfile.ZIP_BZIP2),
    ("empty.lzma.txt", b"", zipfile.ZIP_LZMA),
]
with zipfile.ZipFile(sys.argv[1] + ".part", "w") as archive:
    for name, data, method in entries:
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
        info.compress_type = method
        archive.writestr(info, data)
os.replace(sys.argv[1] + ".part", sys.argv[1])
