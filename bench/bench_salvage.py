#!/usr/bin/env python3
"""Salvage speed: quillbox-zip -FF on a 200 MB archive whose central directory was removed,
against quillbox-zip -F on the same archive intact, and bsdtar re-writing the entries it
can stream from the damaged archive (the nearest a peer comes to a salvage; it compresses
every entry again, so it does more work).

The archive (Python's zipfile: 400 entries of 500 kB that do not compress, stored and
deflated alternately) is
made once in BUILD/bench-corpora/salvage/. Each round runs every tool once as a whole
process, in turn, after one round that warms the page cache. Prints the medians and the
median per-round ratio of -F's time to -FF's (the target: -FF at least half as fast as -F,
a ratio of 0.5 or more).

usage: bench_salvage.py BUILD [--runs N]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import zipfile

from process_timing import run_timed

ENTRIES = 400
ENTRY_BYTES = 500_000


def make_corpus(build):
    folder = os.path.join(build, "bench-corpora", "salvage")
    intact = os.path.join(folder, "intact.zip")
    damaged = os.path.join(folder, "no-central-directory.zip")
    if os.path.exists(damaged):
        return intact, damaged
    os.makedirs(folder, exist_ok=True)
    generator = random.Random(20261213)
    with zipfile.ZipFile(intact, "w") as archive:
        for number in range(ENTRIES):
            # Data that does not compress, so the archive is 200 MB; half of it deflated
            # all the same, as an archiver that does not check would store it.
            data = generator.randbytes(ENTRY_BYTES)
            if number % 2:
                archive.writestr("deflated/%05d.bin" % number, data, zipfile.ZIP_DEFLATED)
            else:
                archive.writestr("stored/%05d.bin" % number, data, zipfile.ZIP_STORED)
    with zipfile.ZipFile(intact) as archive:
        entries_end = archive.start_dir
    with open(intact, "rb") as source, open(damaged + ".part", "wb") as target:
        target.write(source.read(entries_end))
    os.rename(damaged + ".part", damaged)
    return intact, damaged


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    intact, damaged = make_corpus(build)
    work = os.path.join(build, "bench-corpora", "salvage", "out")
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out.zip")
    zip_program = os.path.join(build, "quillbox-zip")
    # name: (command, file on standard input or None, whether a failing exit is expected)
    tools = {
        "quillbox-zip -F (intact)": ([zip_program, "-q", "-F", intact, "--out", out], None, False),
        "quillbox-zip -FF (no central dir)":
            ([zip_program, "-q", "-FF", damaged, "--out", out], None, False),
    }
    if shutil.which("bsdtar"):
        # bsdtar streams the entries from standard input (its reader of files wants the
        # central directory), writes them all, and then fails for the missing directory.
        tools["bsdtar rewrite (no central dir)"] = (
            ["bsdtar", "--format", "zip", "-cf", out, "@-"], damaged, True)
    times = {name: [] for name in tools}
    counts = {}
    for run in range(args.runs + 1):  # the first round warms the page cache
        for name, (command, stdin_path, fails) in tools.items():
            if os.path.exists(out):
                os.remove(out)
            with open(stdin_path or os.devnull, "rb") as stdin:
                seconds, _ = run_timed(command, cwd=work, stdin=stdin, check=not fails)
            with zipfile.ZipFile(out) as made:
                counts[name] = len(made.infolist())
            if run > 0:
                times[name].append(seconds)
    os.remove(out)
    size = os.path.getsize(intact) / 1e6
    print(f"repairing a {size:.0f} MB archive of {ENTRIES} entries, {args.runs} runs each")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"  {name:34} median {median:7.3f} s  {size / median:7.1f} MB/s"
              f"   entries back {counts[name]}")
    fix, fixfix = times["quillbox-zip -F (intact)"], times["quillbox-zip -FF (no central dir)"]
    ratio = statistics.median(f / ff for f, ff in zip(fix, fixfix))
    print(f"  median speed of -FF relative to -F: {ratio:.2f}   (target >= 0.5)")


if __name__ == "__main__":
    main()
