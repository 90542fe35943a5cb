#!/usr/bin/env python3
"""Reading the central directory of a 70 000-member archive: the archiver's read_archive
(entry list and both sorted lookup tables) against Python's zipfile.ZipFile on the same
archive.

Each sample is a fresh process that times only the reading, with steady_clock around
read_archive in archiver-read-bench and time.perf_counter around zipfile.ZipFile in
Python. The programs alternate, so that drifts of the machine hit both alike. Prints the
medians and the median of the per-round ratios (the target is at most 0.3).

usage: bench_archiver_read.py BUILD [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys

import zvfs_corpora

PYTHON_SCRIPT = """import sys, time, zipfile
start = time.perf_counter()
archive = zipfile.ZipFile(sys.argv[1])
elapsed = (time.perf_counter() - start) * 1e6
print(int(elapsed), len(archive.infolist()))
"""


def sample(command):
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    microseconds, entries = output.split()
    return int(microseconds) / 1000.0, int(entries)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args()

    reader = os.path.join(args.build, "archiver-read-bench")
    archive = zvfs_corpora.corpus(args.build, "many")

    ours_name, theirs_name = "quillbox read_archive", "python zipfile.ZipFile"
    times = {ours_name: [], theirs_name: []}
    for run in range(args.runs + 1):  # the first round warms the page cache
        ours, our_entries = sample([reader, archive])
        theirs, their_entries = sample([sys.executable, "-c", PYTHON_SCRIPT, archive])
        if our_entries != their_entries:
            raise SystemExit(f"entry counts differ: {our_entries} != {their_entries}")
        if run > 0:
            times[ours_name].append(ours)
            times[theirs_name].append(theirs)

    print(f"central directory of a {their_entries}-entry archive "
          f"({os.path.getsize(archive) / 1e6:.1f} MB), {args.runs} runs each")
    for name, values in times.items():
        print(f"  {name:24} median {statistics.median(values):8.1f} ms"
              f"   (min {min(values):.1f}, max {max(values):.1f})")
    ratio = statistics.median(o / p for o, p in zip(times[ours_name], times[theirs_name]))
    print(f"  median ratio quillbox / python: {ratio:.3f}   (target <= 0.3)")


if __name__ == "__main__":
    main()
