#!/usr/bin/env python3
"""Updating one changed file in the mixed corpus's archive (make_corpora.py): `quillbox-zip -u -r`
over the whole tree, on every online core and with --threads 1, against `7zz u` over the whole
tree on 7-Zip's own archive of it, with `cp` of the archive beside them as the floor (an update
writes a new archive beside the old one, so it copies at least what cp copies). With --before
BUILD, that build's quillbox-zip runs in the same rounds, so a change is measured against the
code before it.

Every sample is a fresh process on a fresh copy of the archive, timed from its start to its
exit (process_timing.py), with the processor time it took (user and system, its threads
included) and its peak resident set. The tools alternate within a round, so drifts of the
machine hit all alike. Prints the medians and the median of the per-round ratios of wall time
against 7zz u; then, from one more run of each quillbox-zip under strace -c -f, the stat calls
per file and the reads of the old archive.

usage: bench_archiver_update.py BUILD [--runs N] [--before BUILD] [--corpus DIR]
       (the corpora are kept in $QB_CORPUS when it is set)
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import tempfile

import make_corpora
from process_timing import run_timed
from syscall_count import stat_calls, syscall_counts, tree_size


def timed_with_processor(command, cwd=None):
    """Returns (wall seconds, processor seconds, peak KiB) of command, run to its end."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    seconds, kib = run_timed(command, cwd=cwd)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return seconds, (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime), kib


def update(build, corpus, runs, scratch, before=None):
    zip_program = os.path.abspath(os.path.join(build, "quillbox-zip"))
    ours_base = os.path.join(scratch, "base.zip")
    subprocess.run([zip_program, "-q", "-r", "-6", ours_base, "."], cwd=corpus, check=True)
    sevens_base = os.path.join(scratch, "base7.zip")
    subprocess.run(["7zz", "a", "-tzip", "-mx=6", "-bd", sevens_base, "."], cwd=corpus,
                   check=True, stdout=subprocess.DEVNULL)
    path = next(os.path.relpath(os.path.join(folder, name), corpus)
                for folder, _, files in sorted(os.walk(os.path.join(corpus, "text")))
                for name in sorted(files) if os.path.isfile(os.path.join(folder, name)))
    # Every tool looks over the whole tree; one file in it is newer than its entry.
    ours_update = ["-q", "-u", "-r"]
    tools = [("quillbox-zip -u -r", [zip_program] + ours_update, ours_base),
             ("quillbox --threads 1", [zip_program] + ours_update + ["--threads", "1"],
              ours_base)]
    if before:
        before_program = os.path.abspath(os.path.join(before, "quillbox-zip"))
        tools += [("before: quillbox-zip", [before_program] + ours_update, ours_base),
                  ("before: --threads 1", [before_program] + ours_update + ["--threads", "1"],
                   ours_base)]
    tools.append(("7zz u", ["7zz", "u", "-tzip", "-mx=6", "-mmt=2", "-bd"], sevens_base))
    archive = os.path.join(scratch, "update.zip")
    copy = os.path.join(scratch, "copy.zip")
    walls = {name: [] for name, _, _ in tools + [("cp of the archive", None, None)]}
    processor = {name: [] for name in walls}
    peaks = {name: 0 for name in walls}
    for round_number in range(runs + 1):  # the first round warms the page cache
        samples = []
        for name, command, base in tools:
            os.utime(os.path.join(corpus, path))  # the file is newer than its entry
            shutil.copyfile(base, archive)
            samples.append((name, timed_with_processor(command + [archive, "."], cwd=corpus)))
        shutil.copyfile(ours_base, copy)  # cp, as an update, writes over an older archive
        samples.append(("cp of the archive", timed_with_processor(["cp", ours_base, copy])))
        if round_number > 0:
            for name, (wall, cpu, kib) in samples:
                walls[name].append(wall)
                processor[name].append(cpu)
                peaks[name] = max(peaks[name], kib)
    files, folders = tree_size(corpus)
    print(f"one changed file in the mixed archive ({os.path.getsize(ours_base) / 1e6:.0f} MB, "
          f"{files} files, {folders} folders), {runs} rounds")
    for name in walls:
        ratio = statistics.median(o / s for o, s in zip(walls[name], walls["7zz u"]))
        print(f"  {name:24} median {statistics.median(walls[name]):7.3f} s  "
              f"processor {statistics.median(processor[name]):6.3f} s  time/7zz u {ratio:5.2f}  "
              f"peak RSS {peaks[name] / 1024:6.1f} MiB")
    print("  target: quillbox-zip -u -r <= 0.25 of 7zz u, peak RSS < 64 MiB")
    for name, command, base in tools:
        if not name.startswith(("quillbox", "before")):
            continue
        os.utime(os.path.join(corpus, path))
        shutil.copyfile(base, archive)
        counts = syscall_counts(command + [archive, "."], cwd=corpus)
        print(f"  {name:24} stat calls {stat_calls(counts):6} ({stat_calls(counts) / files:.2f} "
              f"per file, {stat_calls(counts) / (files + folders):.2f} per file or folder)  "
              f"pread64 {counts.get('pread64', 0)}  getdents64 {counts.get('getdents64', 0)}  "
              f"copy_file_range {counts.get('copy_file_range', 0)}")
    print("  target: <= 1.3 stat calls per file")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--before", help="another build whose quillbox-zip runs beside")
    parser.add_argument("--corpus", help="the mixed tree to use instead of make_corpora's")
    args = parser.parse_args()
    corpus = args.corpus or make_corpora.corpora(args.build)["mixed"]
    with tempfile.TemporaryDirectory() as scratch:
        update(args.build, corpus, args.runs, scratch, args.before)
    print("The machine's cores may be shared with other work: figures are medians of "
          "interleaved rounds.")


if __name__ == "__main__":
    main()
