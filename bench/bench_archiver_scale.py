#!/usr/bin/env python3
"""Whether the archiver's cost per file stays the same as trees grow: two trees of the same
kind of small files (text of 300 bytes to 4 KiB, 200 files a folder), one of 8,000 files and
one of 200,000, each packed with `quillbox-zip -r -6` and then updated with `-u -r` over the
whole tree after one file changed. Per file: wall time, processor time and stat calls (from
one run under strace -c -f), and the peak resident set of each run; the memory an entry costs
is the growth of the update's peak from the small tree to the large one, divided by the
entries added.

The trees are made in SCRATCH (default $QB_SCALE_DIR or /tmp/qb-scale) and kept for later runs.
Every sample is a fresh process, timed from its start to its exit; the two trees alternate
within a round.

usage: bench_archiver_scale.py BUILD [--runs N] [--scratch DIR] [--large N]
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess

from process_timing import run_timed
from syscall_count import stat_calls, syscall_counts

FILES_PER_FOLDER = 200
WORDS = ("proc set namespace eval upvar variable return expr if else foreach list lappend "
         "string index range length regexp switch while incr dict get puts format").split()


def make_tree(root, count):
    """Makes `count` small text files below root/tree unless a complete tree is there."""
    done = os.path.join(root, f"tree-{count}.done")
    tree = os.path.join(root, f"tree-{count}")
    if os.path.exists(done):
        return tree
    shutil.rmtree(tree, ignore_errors=True)
    chooser = random.Random(count)
    for number in range(count):
        folder = os.path.join(tree, f"d{number // FILES_PER_FOLDER:04d}")
        if number % FILES_PER_FOLDER == 0:
            os.makedirs(folder)
        size = chooser.randint(300, 4096)
        words, length = [], 0
        while length < size:
            word = chooser.choice(WORDS) if chooser.random() < 0.9 else str(chooser.random())
            words.append(word)
            length += len(word) + 1
        with open(os.path.join(folder, f"f{number:06d}.tcl"), "w") as out:
            out.write(" ".join(words)[:size])
    open(done, "w").close()
    return tree


def timed(command, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    seconds, kib = run_timed(command, cwd=cwd)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return seconds, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, kib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scratch", default=os.environ.get("QB_SCALE_DIR", "/tmp/qb-scale"))
    parser.add_argument("--large", type=int, default=200000)
    args = parser.parse_args()
    zip_program = os.path.abspath(os.path.join(args.build, "quillbox-zip"))
    os.makedirs(args.scratch, exist_ok=True)
    sizes = (8000, args.large)
    trees = {count: make_tree(args.scratch, count) for count in sizes}
    archive = {count: os.path.join(args.scratch, f"scale-{count}.zip") for count in sizes}
    changed = {count: os.path.join(trees[count], "d0000", "f000000.tcl") for count in sizes}
    steps = ("create", "update")
    samples = {(count, step): [] for count in sizes for step in steps}
    peaks = {key: 0 for key in samples}

    def command(count, step):
        if step == "create":
            return [zip_program, "-q", "-r", "-6", archive[count], "."]
        return [zip_program, "-q", "-u", "-r", archive[count], "."]

    for round_number in range(args.runs + 1):  # the first round warms the page cache
        for count in sizes:
            if os.path.exists(archive[count]):
                os.remove(archive[count])
            for step in steps:
                if step == "update":
                    os.utime(changed[count])
                wall, cpu, kib = timed(command(count, step), trees[count])
                if round_number > 0:
                    samples[(count, step)].append((wall, cpu))
                    peaks[(count, step)] = max(peaks[(count, step)], kib)
    stats = {}
    for count in sizes:
        for step in steps:
            if step == "update":
                os.utime(changed[count])
            else:
                os.remove(archive[count])
            stats[(count, step)] = stat_calls(syscall_counts(command(count, step), trees[count]))
    print(f"small files, {args.runs} rounds: per file, microseconds and stat calls")
    per_file = {}
    for step in steps:
        for count in sizes:
            wall = statistics.median(w for w, _ in samples[(count, step)]) / count * 1e6
            cpu = statistics.median(c for _, c in samples[(count, step)]) / count * 1e6
            per_file[(count, step)] = (wall, cpu)
            print(f"  {step:6} {count:7} files  wall {wall:7.1f} us  processor {cpu:7.1f} us  "
                  f"stat calls {stats[(count, step)] / count:5.2f}  "
                  f"peak RSS {peaks[(count, step)] / 1024:6.1f} MiB")
        small, large = per_file[(sizes[0], step)], per_file[(sizes[1], step)]
        print(f"  {step:6} large/small per file: wall {large[0] / small[0]:5.2f}  "
              f"processor {large[1] / small[1]:5.2f}  (target <= 1.2)")
    grown = (peaks[(sizes[1], "update")] - peaks[(sizes[0], "update")]) * 1024
    print(f"  update's peak grows by {grown / (sizes[1] - sizes[0]):.0f} bytes per entry")
    print("The machine's cores may be shared with other work: figures are medians of "
          "interleaved rounds.")


if __name__ == "__main__":
    main()
