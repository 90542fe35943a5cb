#!/usr/bin/env python3
"""Making archives of the source and mixed trees of make_corpora.py: `quillbox-zip -r -6`
on every online core and with --threads 1, against Python's zipfile (ZIP_DEFLATED, level 6),
bsdtar (zip format, level 6) and 7-Zip (zip, -mx=6, two threads: -mmt=2), side by side in one
run, with `-X -D` beside them to show how much of the size difference is the entries' Unix
extra fields and folder entries, which Python does not write; then the cost of -e, and (with
--big) the peak memory and time on one 2 GiB file of text and random data. Updating one file
of the mixed corpus's archive is bench_archiver_update.py.

Every sample is a fresh process, timed from its start to its exit (process_timing.py), with
its peak resident set. The tools alternate within a round, so drifts of the machine hit all alike.
Prints medians and the median of the per-round ratios against Python (against the plain run
for -e).

With --before OTHER_BUILD, the creation tables also run OTHER_BUILD's quillbox-zip (an earlier
build of the project, say) with the same options, and print the per-round ratio of this build's
--threads 1 run to it.

usage: bench_archiver_create.py BUILD [--runs N] [--big] [--before OTHER_BUILD]
       (the corpora are kept in $QB_CORPUS when it is set)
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

BEFORE = "earlier build -r -6"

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


def creators(build, out, before):
    zip_program = os.path.abspath(os.path.join(build, "quillbox-zip"))
    tools = {
        "quillbox-zip -r -6": [zip_program, "-q", "-r", "-6", out, "."],
        "python zipfile": [sys.executable, "-c", PYTHON_ZIP, ".", out],
        "quillbox --threads 1": [zip_program, "-q", "-r", "-6", "--threads", "1", out, "."],
        # The same data without what Python's archive lacks: the Unix extra
        # fields of every entry (-X) and the entries of folders (-D).
        "quillbox-zip -X -D": [zip_program, "-q", "-r", "-6", "-X", "-D", out, "."],
        "bsdtar": ["bsdtar", "--format", "zip", "--options", "zip:compression-level=6",
                   "-cf", out, "."],
        "7zz -mmt=2": ["7zz", "a", "-tzip", "-mx=6", "-mmt=2", "-bd", out, "."],
    }
    if before:
        other = os.path.abspath(os.path.join(before, "quillbox-zip"))
        tools[BEFORE] = [other, "-q", "-r", "-6", out, "."]
    return tools


def create(build, corpus, runs, scratch, before):
    out = os.path.join(scratch, "out.zip")
    names = list(creators(build, out, before))
    times = {name: [] for name in names}
    sizes, peaks = {}, {name: 0 for name in names}
    for round_number in range(runs + 1):  # the first round warms the page cache
        for name, command in creators(build, out, before).items():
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
    if before:
        single = times["quillbox --threads 1"]
        ratio = statistics.median(o / a for o, a in zip(single, times[BEFORE]))
        print(f"  --threads 1 / {BEFORE}: {ratio:.3f} (median of rounds)")
    return ours


def big_file(build, runs, scratch):
    """Peak memory and time on one 2 GiB file: text and random data in turns of 1 MiB."""
    zip_program = os.path.abspath(os.path.join(build, "quillbox-zip"))
    folder = os.path.join(scratch, "big")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "big.dat"), "wb") as big:
        text = b"".join(b"line %d of a text that compresses well\n" % i for i in range(30000))
        for turn in range(2048):
            big.write(text[:1 << 20] if turn % 2 == 0 else os.urandom(1 << 20))
    out = os.path.join(scratch, "big.zip")
    print(f"one 2 GiB file, {runs} rounds")
    for name, extra in (("quillbox-zip -6", []), ("quillbox --threads 1", ["--threads", "1"])):
        times, peak = [], 0
        for _ in range(runs):
            if os.path.exists(out):
                os.remove(out)
            seconds, kib = run_timed([zip_program, "-q", "-6"] + extra + [out, "big.dat"],
                                     cwd=folder)
            times.append(seconds)
            peak = max(peak, kib)
        print(f"  {name:24} median {statistics.median(times):8.3f} s  peak RSS {peak / 1024:6.1f} MiB")
    shutil.rmtree(folder)
    os.remove(out)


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
    parser.add_argument("--big", action="store_true", help="also the 2 GiB file")
    parser.add_argument("--before", metavar="OTHER_BUILD",
                        help="also run OTHER_BUILD's quillbox-zip in the creation tables")
    args = parser.parse_args()
    trees = make_corpora.corpora(args.build)
    with tempfile.TemporaryDirectory() as scratch:
        for corpus in ("source", "mixed"):
            create(args.build, trees[corpus], args.runs, scratch, args.before)
        encryption(args.build, trees["source"], args.runs, scratch)
        if args.big:
            big_file(args.build, args.runs, scratch)
    print("targets: time/python <= 0.22 on each corpus; size/python (-X -D) <= 1.00; "
          "peak RSS < 64 MiB")
    print("The machine's cores may be shared with other work: figures are medians of "
          "interleaved rounds.")


if __name__ == "__main__":
    main()
