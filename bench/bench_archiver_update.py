#!/usr/bin/env python3
"""Updating one changed file in the mixed corpus's archive (make_corpora.py): `quillbox-zip -u`
on every online core and with --threads 1, against `7zz u` on 7-Zip's own archive of the same
tree, with `cp` of the archive beside them as the floor (an update writes a new archive beside
the old one, so it copies at least what cp copies). With --before BUILD, that build's
quillbox-zip runs in the same rounds, so a change is measured against the code before it.

Every sample is a fresh process on a fresh copy of the archive, timed from its start to its
exit (process_timing.py), with the processor time it took (user and system, its threads
included). The tools alternate within a round, so drifts of the machine hit all alike. Prints
the medians and the median of the per-round ratios of wall time against 7zz u.

usage: bench_archiver_update.py BUILD [--runs N] [--before BUILD] [--corpus DIR]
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


def timed_with_processor(command, cwd=None):
    """Returns (wall seconds, processor seconds) of command, run to its end."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    seconds, _ = run_timed(command, cwd=cwd)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return seconds, (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)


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
    tools = [("quillbox-zip -u", [zip_program, "-q", "-u"], ours_base),
             ("quillbox -u --threads 1", [zip_program, "-q", "-u", "--threads", "1"], ours_base)]
    if before:
        before_program = os.path.abspath(os.path.join(before, "quillbox-zip"))
        tools += [("before: quillbox-zip -u", [before_program, "-q", "-u"], ours_base),
                  ("before: --threads 1", [before_program, "-q", "-u", "--threads", "1"],
                   ours_base)]
    tools.append(("7zz u", ["7zz", "u", "-tzip", "-mx=6", "-mmt=2", "-bd"], sevens_base))
    archive = os.path.join(scratch, "update.zip")
    copy = os.path.join(scratch, "copy.zip")
    walls = {name: [] for name, _, _ in tools + [("cp of the archive", None, None)]}
    processor = {name: [] for name in walls}
    for round_number in range(runs + 1):  # the first round warms the page cache
        os.utime(os.path.join(corpus, path))  # the file is newer than its entry
        samples = []
        for name, command, base in tools:
            shutil.copyfile(base, archive)
            samples.append((name, timed_with_processor(command + [archive, path], cwd=corpus)))
        shutil.copyfile(ours_base, copy)  # cp, as an update, writes over an older archive
        samples.append(("cp of the archive", timed_with_processor(["cp", ours_base, copy])))
        if round_number > 0:
            for name, (wall, cpu) in samples:
                walls[name].append(wall)
                processor[name].append(cpu)
    print(f"one changed file in the mixed archive ({os.path.getsize(ours_base) / 1e6:.0f} MB), "
          f"{runs} rounds")
    for name in walls:
        ratio = statistics.median(o / s for o, s in zip(walls[name], walls["7zz u"]))
        print(f"  {name:24} median {statistics.median(walls[name]):7.3f} s  "
              f"processor {statistics.median(processor[name]):6.3f} s  time/7zz u {ratio:5.2f}")
    print("  target: quillbox-zip -u <= 0.25 of 7zz u")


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
