#!/usr/bin/env python3
"""Mount time of a 70 000-member archive: zvfs::mount in the runtime against Python's
zipfile.ZipFile on the same archive.

Each sample is a fresh process that times only the opening of the archive, with
`clock microseconds` around zvfs::mount in the runtime and time.perf_counter around
zipfile.ZipFile in Python. The programs alternate, so that drifts of the machine hit
both alike. The mount includes building the directory index. Prints the medians and the
median of the per-round ratios (the target is at most 0.15).

usage: bench_zvfs_mount.py BUILD [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

import zvfs_corpora

RUNTIME_SCRIPT = """set archive [lindex $argv 0]
set start [clock microseconds]
zvfs::mount $archive /bench-mount
set elapsed [expr {[clock microseconds] - $start}]
set members [llength [zvfs::list -glob /bench-mount/*]]
set out [open [lindex $argv 1] w]
puts $out "$elapsed $members"
close $out
exit 0
"""

PYTHON_SCRIPT = """import sys, time, zipfile
start = time.perf_counter()
archive = zipfile.ZipFile(sys.argv[1])
elapsed = (time.perf_counter() - start) * 1e6
print(int(elapsed), len(archive.infolist()))
"""


def runtime_sample(runtime, script, archive, result):
    subprocess.run([runtime, script, archive, result], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    with open(result) as f:
        microseconds, members = f.read().split()
    return int(microseconds) / 1000.0, int(members)


def python_sample(archive):
    output = subprocess.run([sys.executable, "-c", PYTHON_SCRIPT, archive], check=True,
                            capture_output=True, text=True).stdout
    microseconds, members = output.split()
    return int(microseconds) / 1000.0, int(members)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    runtime = os.path.join(args.build, "quillbox")
    archive = zvfs_corpora.corpus(args.build, "many")

    times = {"quillbox zvfs::mount": [], "python zipfile.ZipFile": []}
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "mount.tcl")
        result = os.path.join(work, "result")
        with open(script, "w") as f:
            f.write(RUNTIME_SCRIPT)
        for run in range(args.runs + 1):  # the first round warms the page cache
            ours, our_members = runtime_sample(runtime, script, archive, result)
            theirs, their_members = python_sample(archive)
            if our_members != their_members:
                raise SystemExit(f"member counts differ: {our_members} != {their_members}")
            if run > 0:
                times["quillbox zvfs::mount"].append(ours)
                times["python zipfile.ZipFile"].append(theirs)

    print(f"mount of a {their_members}-member archive "
          f"({os.path.getsize(archive) / 1e6:.1f} MB), {args.runs} runs each")
    for name, values in times.items():
        print(f"  {name:24} median {statistics.median(values):8.1f} ms"
              f"   (min {min(values):.1f}, max {max(values):.1f})")
    ratio = statistics.median(
        o / p for o, p in zip(times["quillbox zvfs::mount"], times["python zipfile.ZipFile"]))
    print(f"  median ratio quillbox / python: {ratio:.3f}   (target <= 0.15)")


if __name__ == "__main__":
    main()
