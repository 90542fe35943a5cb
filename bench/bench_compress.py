#!/usr/bin/env python3
"""Entry compression against Python's zipfile (ZIP_DEFLATED, level 6), both on one thread.

Both write an archive of the same files of a tree of make_corpora.py, named one a line on
standard input (relative to the tree). Two comparisons, each of like with like:

  whole process  `quillbox-zip -q -6 -@ ARCHIVE` against a Python process that writes the
                 archive with zipfile.ZipFile.write, both timed from start to exit
                 (process_timing.py);
  compression    the compression and writing alone, timed inside each process: compress-bench
                 (compress_entry and the writer, no selection and no update pass) with
                 steady_clock, Python with time.perf_counter around its ZipFile.

Reported: medians of the per-round time ratios, the size ratio, peak resident memory of the
whole processes, and the cost of -e (compress-bench with and without it).

usage: bench_compress.py [BUILD] [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

import make_corpora
from process_timing import run_timed

PYTHON_WRITER = r"""
import sys, time, zipfile
paths = sys.stdin.read().splitlines()
start = time.perf_counter()
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for path in paths:
        z.write(path)
print(int((time.perf_counter() - start) * 1e6), len(paths))
"""


def file_list(root):
    """Returns the regular files below root, relative to it, one a line."""
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                paths.append(os.path.relpath(path, root))
    return "".join(path + "\n" for path in paths)


def whole_process(command, root, paths, scratch):
    """Wall seconds and peak KiB of command, given the list of paths on standard input."""
    list_path = os.path.join(scratch, "names")
    with open(list_path, "w") as f:
        f.write(paths)
    with open(list_path) as names:
        return run_timed(command, cwd=root, stdin=names)


def inside(command, root, paths):
    """Seconds that command reports it spent writing the archive."""
    output = subprocess.run(command, cwd=root, input=paths.encode(), check=True,
                            capture_output=True).stdout
    return int(output.split()[0]) / 1e6


def fresh(*archives):
    for archive in archives:
        if os.path.exists(archive):
            os.remove(archive)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    zip_program = os.path.join(build, "quillbox-zip")
    compressor = os.path.join(build, "compress-bench")
    trees = make_corpora.corpora(build)
    with tempfile.TemporaryDirectory(prefix="compress-bench-") as scratch:
        ours = os.path.join(scratch, "ours.zip")
        python = os.path.join(scratch, "python.zip")
        commands = {
            "ours": [zip_program, "-q", "-6", "-@", ours],
            "python": [sys.executable, "-c", PYTHON_WRITER, python],
        }
        for corpus in ("source", "mixed"):
            root = trees[corpus]
            paths = file_list(root)
            fresh(ours, python)
            whole_process(commands["ours"], root, paths, scratch)  # warm the page cache
            whole = {"ours": [], "python": []}
            peak = {"ours": 0, "python": 0}
            alone = {"ours": [], "python": [], "-e": []}
            for _ in range(args.runs):
                for who, command in commands.items():
                    fresh(ours, python)
                    seconds, kib = whole_process(command, root, paths, scratch)
                    whole[who].append(seconds)
                    peak[who] = max(peak[who], kib)
                fresh(ours, python)
                alone["ours"].append(inside([compressor, ours], root, paths))
                alone["python"].append(inside(commands["python"], root, paths))
                alone["-e"].append(inside([compressor, ours + ".e", "-e"], root, paths))
            size_ratio = os.path.getsize(ours) / os.path.getsize(python)
            print(f"{corpus}: {paths.count(chr(10))} files, {args.runs} rounds, one thread each")
            for label, times in (("whole process", whole), ("compression alone", alone)):
                ratio = statistics.median(o / p for o, p in zip(times["ours"], times["python"]))
                print(f"  {label:17}  ours median {statistics.median(times['ours']):8.3f} s  "
                      f"python median {statistics.median(times['python']):8.3f} s  "
                      f"ours/python {ratio:.3f}")
            encrypted = statistics.median(e / p for e, p in zip(alone["-e"], alone["ours"]))
            print(f"  size ours/python {size_ratio:.4f}  peak RSS ours {peak['ours'] / 1024:.1f} "
                  f"MiB, python {peak['python'] / 1024:.1f} MiB  -e/plain median {encrypted:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
