#!/usr/bin/env python3
"""Entry compression against Python's zipfile (ZIP_DEFLATED, level 6).

Both write an archive of the same files of a corpus (make_corpus.sh): ours
through compress-bench (compression and the writer only, no selection and no
update pass), Python's through zipfile.ZipFile.write. Reported: medians of
per-round wall-time ratios (each timed from outside, process start included),
the size ratio, our peak resident memory, and the cost of -e.

usage: bench_compress.py [BUILD] [--runs N] [--corpus DIR]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

PYTHON_WRITER = r"""
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for path in sys.stdin.read().splitlines():
        z.write(path, path.lstrip('/'))
"""


def file_list(root):
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                paths.append(path)
    return "\n".join(paths) + "\n"


def timed(command, stdin_text):
    start = time.perf_counter()
    subprocess.run(command, input=stdin_text.encode(), check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kib(command, stdin_text):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, input=stdin_text.encode(),
                            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return int(result.stderr.decode().strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--corpus", default=os.environ.get("QB_CORPUS", "/tmp/qbcorpus"))
    args = parser.parse_args()
    ours = os.path.join(os.path.abspath(args.build), "compress-bench")
    if not os.path.isdir(os.path.join(args.corpus, "source")):
        print("no corpus under %s: run ../shared/bench/make_corpus.sh first" % args.corpus)
        return 1
    with tempfile.TemporaryDirectory(prefix="compress-bench-") as scratch:
        our_zip = os.path.join(scratch, "ours.zip")
        py_zip = os.path.join(scratch, "python.zip")
        for corpus in ("source", "mixed"):
            root = os.path.join(args.corpus, corpus)
            if not os.path.isdir(root):
                continue
            paths = file_list(root)
            timed([ours, our_zip], paths)  # warm the page cache
            ratios, encrypted = [], []
            for _ in range(args.runs):
                t_ours = timed([ours, our_zip], paths)
                t_py = timed([sys.executable, "-c", PYTHON_WRITER, py_zip], paths)
                t_enc = timed([ours, our_zip + ".e", "-e"], paths)
                ratios.append(t_ours / t_py)
                encrypted.append(t_enc / t_ours)
            size_ratio = os.path.getsize(our_zip) / os.path.getsize(py_zip)
            peak = peak_kib([ours, our_zip], paths)
            print("%-7s files=%d  time ours/python median %.3f (min %.3f max %.3f)  "
                  "size ours/python %.4f  peak RSS %.1f MiB  -e/plain median %.3f"
                  % (corpus, paths.count("\n"), statistics.median(ratios), min(ratios),
                     max(ratios), size_ratio, peak / 1024, statistics.median(encrypted)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
