#!/usr/bin/env python3
"""Reading every member of a ~200 MB mixed archive: open+read through the runtime's
archive filesystem against Python's zipfile and `unzip -p archive > /dev/null`.

Like is compared with like. The runtime mounts the archive and reads each member with open,
fconfigure -translation binary, read and close, timing that with `clock microseconds`;
Python opens the archive and reads each member, timing that with time.perf_counter. The
runtime's whole process (with its Tcl/Tk start-up) and unzip are timed from start to exit.
Every member's CRC-32 is checked as it is read. Prints the medians and the medians of the
per-round ratios.

usage: bench_zvfs_read.py BUILD [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import tempfile

import zvfs_corpora

RUNTIME_SCRIPT = """set archive [lindex $argv 0]
set start [clock microseconds]
zvfs::mount $archive /bench-read
set bytes 0
set members 0
foreach path [zvfs::list -glob /bench-read/*] {
    if {[file isdirectory $path]} continue
    set f [open $path]
    fconfigure $f -translation binary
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
    archive = zvfs_corpora.corpus(args.build, "mixed")

    inside, python, process, unzip = [], [], [], []
    with tempfile.TemporaryDirectory() as work, open(os.devnull, "wb") as null:
        script = os.path.join(work, "read.tcl")
        result = os.path.join(work, "result")
        with open(script, "w") as f:
            f.write(RUNTIME_SCRIPT)
        for run in range(args.runs + 1):  # the first round warms the page cache
            whole = zvfs_corpora.wall([runtime, script, archive, result], stdout=subprocess.DEVNULL)
            with open(result) as f:
                microseconds, members, total = (int(v) for v in f.read().split())
            their_ms, their_members, their_total = zvfs_corpora.python_read_all(archive)
            if (members, total) != (their_members, their_total):
                raise SystemExit(f"results differ: {members} {total} != "
                                 f"{their_members} {their_total}")
            theirs = zvfs_corpora.wall(["unzip", "-p", archive], stdout=null)
            if run > 0:
                inside.append(microseconds / 1000.0)
                python.append(their_ms)
                process.append(whole)
                unzip.append(theirs)

    print(f"reading {members} members, {total / 1e6:.1f} MB uncompressed, from a "
          f"{os.path.getsize(archive) / 1e6:.1f} MB archive; {args.runs} runs each")
    for name, values in (("quillbox mount + open/read", inside),
                         ("python ZipFile + read", python),
                         ("quillbox whole process", process),
                         ("unzip -p > /dev/null", unzip)):
        print(f"  {name:28} median {statistics.median(values):8.1f} ms"
              f"   (min {min(values):.1f}, max {max(values):.1f})")
    print(f"  median ratio quillbox open/read / python: "
          f"{statistics.median(o / p for o, p in zip(inside, python)):.3f}")
    print(f"  median ratio quillbox whole process / unzip: "
          f"{statistics.median(p / u for p, u in zip(process, unzip)):.3f}")


if __name__ == "__main__":
    main()
