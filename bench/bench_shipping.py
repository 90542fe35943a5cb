#!/usr/bin/env python3
"""Making shippable files, side by side in one run:
  archive step   the build's step that appends the runtime's archive to the bare executable
                 (build/tools/make-runtime, which runs quillbox-zip) against the same
                 step done with Python's zipfile (peers/zipfile_runtime_archive.py);
  wrap           `quillbox-wrap examples/notes -o notes` against the same wrap done with
                 Python's zipfile (peers/zipfile_wrap_app.py).
Every sample is a fresh process; the tools alternate within a round, so drifts of the machine
hit both alike. Prints the median wall and processor time (the process and its children) of
each and the medians of the per-round ratios ours / Python (target: at most 0.5). On a busy
machine the wall times scatter; the processor times hold still.

usage: bench_shipping.py BUILD [--rounds N]
"""
import argparse
import glob
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TARGET_RATIO = 0.5


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"{name} not found in {build}/CMakeCache.txt")


def sample(command):
    """Runs `command`; returns (wall seconds, processor seconds of it and its children)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def compare(name, ours, peer, rounds):
    sample(ours), sample(peer)  # page cache
    wall = {"ours": [], "peer": []}
    cpu = {"ours": [], "peer": []}
    for round_number in range(rounds):
        order = [("ours", ours), ("peer", peer)]
        if round_number % 2:
            order.reverse()
        for who, command in order:
            seconds, processor = sample(command)
            wall[who].append(seconds * 1000.0)
            cpu[who].append(processor * 1000.0)
    print(f"{name}: {rounds} rounds")
    for who, label in (("ours", "quillbox"), ("peer", "zipfile ")):
        print(f"  {label} median {statistics.median(wall[who]):7.1f} ms wall, "
              f"{statistics.median(cpu[who]):7.1f} ms processor")
    for kind, times in (("wall", wall), ("processor", cpu)):
        ratios = [a / b for a, b in zip(times["ours"], times["peer"])]
        quartiles = statistics.quantiles(ratios, n=4)
        print(f"  {kind} time ratio quillbox / zipfile, median of rounds: "
              f"{statistics.median(ratios):.2f}  (quartiles {quartiles[0]:.2f} .. "
              f"{quartiles[2]:.2f}; target <= {TARGET_RATIO:.2f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tcl = cache_value(build, "QUILLBOX_TCL_SCRIPTS")
    tk = cache_value(build, "QUILLBOX_TK_SCRIPTS")
    scripts = sorted(glob.glob(os.path.join(SOURCE, "scripts", "*.tcl")))
    bare = os.path.join(build, "bare", "quillbox-bare")
    notes = os.path.join(SOURCE, "examples", "notes")

    with tempfile.TemporaryDirectory() as scratch:
        ours = [os.path.join(build, "tools", "make-runtime"), bare, f"{build}/quillbox-zip",
                f"{scratch}/ours.run", f"{scratch}/staging", tcl, tk,
                os.path.join(SOURCE, "cmake", "packed_edits", "list")] + scripts
        peer = [sys.executable, os.path.join(HERE, "peers", "zipfile_runtime_archive.py"),
                "--executable", bare, "--output", f"{scratch}/peer.run", "--tcl", tcl,
                "--tk", tk] + scripts
        compare("archive step of the build", ours, peer, args.rounds)

        wrap = os.path.join(build, "quillbox-wrap")
        if os.path.exists(wrap):
            ours = [wrap, notes, "-o", f"{scratch}/notes-ours"]
            peer = [sys.executable, os.path.join(HERE, "peers", "zipfile_wrap_app.py"),
                    os.path.join(build, "quillbox"), f"{scratch}/notes-peer", notes]
            compare("wrap of the example application", ours, peer, args.rounds)


if __name__ == "__main__":
    main()
