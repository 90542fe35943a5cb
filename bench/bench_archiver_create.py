#!/usr/bin/env python3
"""Making archives of the source and mixed trees of make_corpora.py: `quillbox-zip -r -6`
against Python's zipfile (ZIP_DEFLATED, level 6), bsdtar (zip format, level 6) and 7-Zip
(zip, -mx=6), side by side in one run, every tool on one thread (7-Zip is held to one with
-mmt1; the others have no more), with `-X -D` beside them to show how much of the size
difference is the entries' Unix extra fields and folder entries, which Python does not write;
then updating one changed file in the mixed corpus's archive (`quillbox-zip -u` against
`7zz u`), and the cost of -e.

Every sample is a fresh process, timed from its start to its exit (process_timing.py), with
its peak resident set. The tools alternate within a round, so drifts of the machine hit all alike.
Prints medians and the median of the per-round ratios against Python (and against 7zz u for
the update, against the plain run for -e).

usage: bench_archiver_create.py BUILD [--runs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import make_corpora
from process_timing import run_timed

PYTHON_ZIP = """import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
    for folder, dirs, files in os.walk("."):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                archive.write(path)
"""


def creators(build, out):
    zip_program = os.path.abspath(os.path.join(build, "quillbox-zip"))
    return {
        "quillbox-zip -r -6": [zip_program, "-q", "-r", "-6", out, "."],
        "python zipfile": [sys.executable, "-c", PYTHON_ZIP, ".", out],
        # The same data without what Python's archive lacks: the Unix extra
        # fields of every entry (-X) and the entries of folders (-D).
        "quillbox-zip -X -D": [zip_program, "-q", "-r", "-6", "-X", "-D", out, "."],
        "bsdtar": ["bsdtar", "--format", "zip", "--options", "zip:compression-level=6",
                   "-cf", out, "."],
        "7zz": ["7zz", "a", "-tzip", "-mx=6", "-mmt1", "-bd", out, "."],
    }


def create(build, corpus, runs, scratch):
    out = os.path.join(scratch, "out.zip")
    names = list(creators(build, out))
    times = {name: [] for name in names}
    sizes, peaks = {}, {name: 0 for name in names}
    for round_number in range(runs + 1):  # the first round warms the page cache
        for name, command in creators(build, out).items():
            if os.path.exists(out):
                os.remove(out)
            seconds, kib = run_timed(command, cwd=corpus)
            if round_number > 0:
                times[name].append(seconds)
                peaks[name] = max(peaks[name], kib)
            sizes[name] = os.path.getsize(out)
    ours, python = names[0], names[1]
    print(f"{os.path.basename(corpus)} corpus, {runs} rounds")
    for name in names:
        ratio = statistics.median(o / p for o, p in zip(times[name], times[python]))
        print(f"  {name:20} median {statistics.median(times[name]):8.3f} s  "
              f"time/python {ratio:5.2f}  size {sizes[name] / 1e6:8.2f} MB "
              f"size/python {sizes[name] / sizes[python]:6.4f}  peak RSS {peaks[name] / 1024:6.1f} MiB")
    return ours


def update(build, corpus, runs, scratch):
    zip_program = os.path.abspath(os.path.join(build, "quillbox-zip"))
    base = os.path.join(scratch, "base.zip")
    subprocess.run([zip_program, "-q", "-r", "-6", base, "."], cwd=corpus, check=True)
    path = next(os.path.relpath(os.path.join(folder, name), corpus)
                for folder, _, files in sorted(os.walk(os.path.join(corpus, "text")))
                for name in sorted(files) if os.path.isfile(os.path.join(folder, name)))
    times = {"quillbox-zip -u": [], "7zz u": []}
    for round_number in range(runs + 1):
        os.utime(os.path.join(corpus, path))  # the file is newer than its entry
        for name, command in (("quillbox-zip -u", [zip_program, "-q", "-u"]),
                              ("7zz u", ["7zz", "u", "-tzip", "-mx=6", "-mmt1", "-bd"])):
            archive = os.path.join(scratch, "update.zip")
            shutil.copyfile(base, archive)
            seconds, _ = run_timed(command + [archive, path], cwd=corpus)
            if round_number > 0:
                times[name].append(seconds)
    ratio = statistics.median(o / s for o, s in zip(times["quillbox-zip -u"], times["7zz u"]))
    print(f"one changed file in the mixed archive ({os.path.getsize(base) / 1e6:.0f} MB)")
    for name, values in times.items():
        print(f"  {name:20} median {statistics.median(values):8.3f} s")
    print(f"  time quillbox/7zz u {ratio:5.2f} (target <= 0.5)")


def encryption(build, corpus, runs, scratch):
    zip_program = os.path.abspath(os.path.join(build, "quillbox-zip"))
    out = os.path.join(scratch, "enc.zip")
    times = {"plain": [], "-e": []}
    for round_number in range(runs + 1):
        for name, extra in (("plain", []), ("-e", ["-e", "-P", "bench"])):
            if os.path.exists(out):
                os.remove(out)
            command = [zip_program, "-q", "-r", "-6"] + extra + [out, "."]
            seconds, _ = run_timed(command, cwd=corpus)
            if round_number > 0:
                times[name].append(seconds)
    ratio = statistics.median(e / p for e, p in zip(times["-e"], times["plain"]))
    print(f"-e on the source corpus: plain {statistics.median(times['plain']):.3f} s, "
          f"-e {statistics.median(times['-e']):.3f} s, ratio {ratio:.3f} (target <= 1.05)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    trees = make_corpora.corpora(args.build)
    with tempfile.TemporaryDirectory() as scratch:
        for corpus in ("source", "mixed"):
            create(args.build, trees[corpus], args.runs, scratch)
        update(args.build, trees["mixed"], args.runs, scratch)
        encryption(args.build, trees["source"], args.runs, scratch)
    print("targets: time/python <= 0.80 (source), <= 0.93 (mixed); size/python <= 1.01; "
          "peak RSS < 10 MiB")


if __name__ == "__main__":
    main()
