#!/usr/bin/env python3
"""A recursive walk with glob (directories and files, at every level) over a 70 000-member
archive mounted in the runtime, against the same walk, by the same runtime, over the same
tree extracted to disk.

Each round runs both walks in fresh processes; the archive's walk excludes the mount.
Prints the medians of the per-round ratios (target: at most 1.0).

usage: bench_zvfs_glob.py BUILD [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import zipfile

import zvfs_corpora

RUNTIME_SCRIPT = """lassign $argv root archive resultFile
if {$archive ne ""} {
    zvfs::mount $archive $root
}
proc walk {dir} {
    set count 0
    foreach sub [glob -nocomplain -types d -directory $dir *] {
        incr count [walk $sub]
    }
    foreach file [glob -nocomplain -types f -directory $dir *] {
        incr count
    }
    return $count
}
set start [clock microseconds]
set files [walk $root]
set elapsed [expr {[clock microseconds] - $start}]
set out [open $resultFile w]
puts $out "$elapsed $files"
close $out
exit 0
"""


def walk(runtime, script, root, archive, result):
    subprocess.run([runtime, script, root, archive, result], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(result) as f:
        microseconds, files = (int(v) for v in f.read().split())
    return microseconds / 1000.0, files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    runtime = os.path.join(args.build, "quillbox")
    archive = zvfs_corpora.corpus(args.build, "many")
    extracted = archive + ".extracted"
    if not os.path.isdir(extracted):
        with zipfile.ZipFile(archive) as source:
            source.extractall(extracted + ".partial")
        os.replace(extracted + ".partial", extracted)

    ours, disk = [], []
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "walk.tcl")
        result = os.path.join(work, "result")
        with open(script, "w") as f:
            f.write(RUNTIME_SCRIPT)
        mount_point = os.path.join(work, "mnt")
        for run in range(args.runs + 1):  # the first round warms the page and dentry caches
            in_archive, archive_files = walk(runtime, script, mount_point, archive, result)
            on_disk, disk_files = walk(runtime, script, extracted, "", result)
            if archive_files != disk_files:
                raise SystemExit(f"file counts differ: {archive_files} != {disk_files}")
            if run > 0:
                ours.append(in_archive)
                disk.append(on_disk)

    print(f"recursive glob walk over {disk_files} files; {args.runs} rounds")
    for name, values in (("archive (zvfs)", ours), ("same tree on disk", disk)):
        print(f"  {name:20} median {statistics.median(values):8.1f} ms"
              f"   (min {min(values):.1f}, max {max(values):.1f})")
    ratio = statistics.median(o / d for o, d in zip(ours, disk))
    print(f"  median ratio archive / disk: {ratio:.3f}   (target <= 1.0)")


if __name__ == "__main__":
    main()
