#!/usr/bin/env python3
"""Packs the Windows ZIP so that two builds of one commit give the same bytes: the files in the
order given, each with one time (SOURCE_DATE_EPOCH when it is set, else the commit's) and
fixed modes, and nothing else of the file system; then SHA256SUMS beside the ZIP.

Usage: make_zip.py ZIP SOURCE_DIR FILE..."""
import hashlib
import os
import subprocess
import sys
import time
import zipfile

FIRST_ZIP_TIME = 315532800  # 1980-01-01, the first time a ZIP entry can hold


def epoch(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        return int(subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                                  capture_output=True, check=True, text=True).stdout)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return FIRST_ZIP_TIME


def main():
    zip_path, source_dir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    when = time.gmtime(max(epoch(source_dir), FIRST_ZIP_TIME))[:6]
    with zipfile.ZipFile(zip_path + ".part", "w") as package:
        for path in files:
            entry = zipfile.ZipInfo(os.path.basename(path), date_time=when)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3
            entry.external_attr = (0o100755 if path.endswith(".exe") else 0o100644) << 16
            with open(path, "rb") as data:
                package.writestr(entry, data.read(), compresslevel=9)
    os.replace(zip_path + ".part", zip_path)
    with open(zip_path, "rb") as data:
        digest = hashlib.sha256(data.read()).hexdigest()
    with open(os.path.join(os.path.dirname(zip_path), "SHA256SUMS"), "w") as sums:
        sums.write("%s  %s\n" % (digest, os.path.basename(zip_path)))


if __name__ == "__main__":
    main()
