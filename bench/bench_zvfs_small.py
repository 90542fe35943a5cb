#!/usr/bin/env python3
"""Reading every member of an archive of 100 000 small members: open, read and close of
each member in a Tcl loop in the runtime, against Python reading each with ZipFile.read and
against `unzip -p archive > /dev/null`.

Each round runs the three side by side, comparing like with like: the runtime's and Python's
own loops, each timed inside its process (mount or ZipFile() included), and the runtime's
whole process (Tcl and Tk start-up included) against unzip's, both timed from start to exit.
Prints the medians of the per-round ratios (target: at most 0.8 of Python).

usage: bench_zvfs_small.py BUILD [--runs N]
"""
import argparse
import os
import statistics
import subprocess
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

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    runtime = os.path.join(args.build, "quillbox")
    archive = zvfs_corpora.corpus(args.build, "small")
    ours, process, python, unzip = [], [], [], []
    with tempfile.TemporaryDirectory() as work, open(os.devnull, "wb") as null:
        script = os.path.join(work, "small.tcl")
        result = os.path.join(work, "result")
        with open(script, "w") as f:
            f.write(RUNTIME_SCRIPT)
        for run in range(args.runs + 1):  # the first round warms the page cache
            whole = zvfs_corpora.wall([runtime, script, archive, result],
                                      stdout=subprocess.DEVNULL)
            with open(result) as f:
                microseconds, members, total = (int(v) for v in f.read().split())
            their_ms, their_members, their_total = zvfs_corpora.python_read_all(archive)
            if (members, total) != (their_members, their_total):
                raise SystemExit(f"results differ: {members} {total} != "
                                 f"{their_members} {their_total}")
            theirs = zvfs_corpora.wall(["unzip", "-p", archive], stdout=null)
            if run > 0:
                ours.append(microseconds / 1000.0)
                process.append(whole)
                python.append(their_ms)
                unzip.append(theirs)

    print(f"reading {members} small members ({total / 1e6:.1f} MB) of a "
          f"{os.path.getsize(archive) / 1e6:.1f} MB archive; {args.runs} rounds")
    for name, values in (("quillbox mount + open/read/close", ours),
                         ("python ZipFile + read", python),
                         ("quillbox whole process", process), ("unzip -p > /dev/null", unzip)):
        print(f"  {name:34} median {statistics.median(values):8.1f} ms"
              f"   (min {min(values):.1f}, max {max(values):.1f})")
    to_python = statistics.median(o / p for o, p in zip(ours, python))
    to_unzip = statistics.median(p / u for p, u in zip(process, unzip))
    print(f"  median ratio quillbox / python: {to_python:.3f}   (target <= 0.8)")
    print(f"  median ratio quillbox whole process / unzip:  {to_unzip:.3f}")


if __name__ == "__main__":
    main()
