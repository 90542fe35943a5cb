#!/usr/bin/env python3
"""Make the runtime: copy the bare executable and append its ZIP archive.

zipfile in append mode on a non-ZIP file writes local-header offsets counted
from the start of the whole file, which is what the runtime's mount expects;
no archive comment is written.
"""
import argparse
import os
import shutil
import zipfile


def add_tree(archive, root, prefix):
    """Adds every directory (as an entry of its own) and file under root."""
    for directory, subdirs, files in os.walk(root):
        subdirs.sort()
        relative = os.path.relpath(directory, root)
        name = prefix if relative == "." else f"{prefix}/{relative}"
        archive.writestr(zipfile.ZipInfo(name + "/"), b"")
        for file_name in sorted(files):
            path = os.path.join(directory, file_name)
            archive.write(path, f"{name}/{file_name}", compress_type=zipfile.ZIP_DEFLATED)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--tcl", required=True)
    parser.add_argument("--tk", required=True)
    parser.add_argument("scripts", nargs="*")
    args = parser.parse_args()

    partial = args.output + ".partial"
    shutil.copyfile(args.executable, partial)
    with zipfile.ZipFile(partial, "a", compression=zipfile.ZIP_DEFLATED) as archive:
        add_tree(archive, args.tcl, "tcl8.6")
        add_tree(archive, args.tk, "tk8.6")
        for script in args.scripts:
            archive.write(script, os.path.basename(script))
    os.chmod(partial, 0o755)
    os.replace(partial, args.output)


if __name__ == "__main__":
    main()
