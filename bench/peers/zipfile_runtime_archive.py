#!/usr/bin/env python3
"""The runtime's archive step done with Python's zipfile, as the build once did it: the peer of
the build's make-runtime in bench_shipping.py. Same members, edits, order and methods.

zipfile in append mode on a non-ZIP file writes local-header offsets counted from the start of
the whole file and no archive comment.

usage: zipfile_runtime_archive.py --executable BARE --output OUT --tcl DIR --tk DIR SCRIPT...
"""
import argparse
import os
import shutil
import zipfile

CMAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake")
EDITS = os.path.join(CMAKE, "packed_edits")


def packed_edits():
    """member -> [(old text file, new text file)], from the build's list, in its order."""
    edits = {}
    with open(os.path.join(EDITS, "list")) as f:
        for line in f:
            words = line.split()
            if words and not words[0].startswith("#"):
                edits.setdefault(words[0], []).append((words[1], words[2]))
    return edits


PACKED_EDITS = packed_edits()


def read(name):
    with open(os.path.join(EDITS, name), "rb") as f:
        return f.read()


def compression_for(name):
    script = name.endswith((".tcl", ".tm")) or os.path.basename(name) == "tclIndex"
    return zipfile.ZIP_STORED if script else zipfile.ZIP_DEFLATED


def add_file(archive, path, name):
    edits = PACKED_EDITS.get(name)
    if not edits:
        archive.write(path, name, compress_type=compression_for(name))
        return
    with open(path, "rb") as f:
        data = f.read()
    for old_file, new_file in edits:
        old, new = read(old_file), read(new_file)
        if data.count(old) != 1:
            raise SystemExit(f"{path}: expected text not found once: {old!r}")
        data = data.replace(old, new)
    archive.writestr(zipfile.ZipInfo.from_file(path, name), data,
                     compress_type=compression_for(name))


def add_tree(archive, root, prefix):
    for directory, subdirs, files in os.walk(root):
        subdirs.sort()
        relative = os.path.relpath(directory, root)
        name = prefix if relative == "." else f"{prefix}/{relative}"
        archive.writestr(zipfile.ZipInfo(name + "/"), b"")
        for file_name in sorted(files):
            path = os.path.join(directory, file_name)
            if not os.path.isfile(path):
                continue
            add_file(archive, path, f"{name}/{file_name}")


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
            archive.write(script, os.path.basename(script), compress_type=compression_for(script))
    os.chmod(partial, 0o755)
    os.replace(partial, args.output)


if __name__ == "__main__":
    main()
