#!/usr/bin/env python3
"""Wraps an application with Python's zipfile, as examples/ once did: the peer of quillbox-wrap in
bench_shipping.py. A copy of the runtime with a folder's files added to its archive.

zipfile in append mode on the runtime (an executable followed by its ZIP archive) keeps the
runtime's entries and adds the new ones behind them, all offsets counted from the start of the
file, which is what the runtime mounts. Every folder gets a directory entry of its own.

usage: zipfile_wrap_app.py RUNTIME OUTPUT FOLDER

The folder holds main.tcl and, under lib/, the application's packages.
"""
import os
import shutil
import sys
import zipfile


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    runtime, output, tree = sys.argv[1:4]
    shutil.copyfile(runtime, output)
    with zipfile.ZipFile(output, "a", compression=zipfile.ZIP_DEFLATED) as archive:
        for directory, subdirs, files in os.walk(tree):
            subdirs.sort()
            relative = os.path.relpath(directory, tree)
            prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
            if prefix:
                archive.writestr(zipfile.ZipInfo(prefix), b"")
            for name in sorted(files):
                archive.write(os.path.join(directory, name), prefix + name)
    os.chmod(output, 0o755)


if __name__ == "__main__":
    main()
