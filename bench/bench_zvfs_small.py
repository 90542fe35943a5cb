#!/usr/bin/env python3
"""Reading every member of an archive of 100 000 small members: open, read and close of
each member in a Tcl loop in the runtime, against Python reading each with ZipFile.read and
against `unzip -p archive > /dev/null`.

Each round runs the three side by side: the runtime and Python time their own loops (mount
or ZipFile() included), unzip is timed as a whole process. Prints the medians of the
per-round ratios (target: at most 0.8 of Python).

usage: bench_zvfs_small.py BUILD [--runs N]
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
zvfs::mount $archive /bench-small
set bytes 0
set members 0
foreach path [zvfs::list -glob /bench-small/*] {
    set f [open $path rb]
    incr bytes [string length [read $f]]
    close $f
    incr members
}
set elapsed [expr {[clock microseconds] - $start}]
set out [open [lindex $argv 1] w]
puts $out "$elapsed $members $bytes"
close $out
exit 0
"""

PYTHON_SCRIPT = """import sys, time, zipfile
start = time.perf_counter()
archive = zipfile.ZipFile(sys.argv[1])
total = 0
names = archive.namelist()
for name in names:
    total += len(archive.read(name))
elapsed = (time.perf_counter() - start) * 1e6
print(int(elapsed), len(names), total)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    runtime = os.path.join(args.build, "quillbox")
    archive = zvfs_corpora.corpus(args.build, "small")
    ours, python, unzip = [], [], []
    with tempfile.TemporaryDirectory() as work, open(os.devnull, "wb") as null:
        script = os.path.join(work, "small.tcl")
        result = os.path.join(work, "result")
        with open(script, "w") as f:
            f.write(RUNTIME_SCRIPT)
        for run in range(args.runs + 1):  # the first round warms the page cache
            subprocess.run([runtime, script, archive, result], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            with open(result) as f:
                microseconds, members, total = (int(v) for v in f.read().split())
            output = subprocess.run([sys.executable, "-c", PYTHON_SCRIPT, archive], check=True,
                                    capture_output=True, text=True).stdout
            their_microseconds, their_members, their_total = (int(v) for v in output.split())
            if (members, total) != (their_members, their_total):
                raise SystemExit(f"results differ: {members} {total} != "
                                 f"{their_members} {their_total}")
            theirs = zvfs_corpora.wall(["unzip", "-p", archive], stdout=null)
            if run > 0:
                ours.append(microseconds / 1000.0)
                python.append(their_microseconds / 1000.0)
                unzip.append(theirs)

    print(f"reading {members} small members ({total / 1e6:.1f} MB) of a "
          f"{os.path.getsize(archive) / 1e6:.1f} MB archive; {args.runs} rounds")
    for name, values in (("quillbox mount + open/read/close", ours),
                         ("python ZipFile + read", python), ("unzip -p > /dev/null", unzip)):
        print(f"  {name:34} median {statistics.median(values):8.1f} ms"
              f"   (min {min(values):.1f}, max {max(values):.1f})")
    to_python = statistics.median(o / p for o, p in zip(ours, python))
    to_unzip = statistics.median(o / u for o, u in zip(ours, unzip))
    print(f"  median ratio quillbox / python: {to_python:.3f}   (target <= 0.8)")
    print(f"  median ratio quillbox / unzip:  {to_unzip:.3f}")


if __name__ == "__main__":
    main()
