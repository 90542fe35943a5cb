#!/usr/bin/env python3
"""The cost of AES encryption, whole processes.

1. Writing: `quillbox-zip -q -r -6` of the mixed corpus (make_corpus.sh) with the default
   threads, plain against `--aes -P ...` (AES-256), and 7-Zip's own AES-256 zip run beside
   them against its plain run (-mx=6) as a peer. Target: --aes / plain <= 1.10.
2. Reading: one ~64 MiB member (the corpus's files end to end, deflated) read through the
   runtime's archive filesystem, from an archive written plain and one written with --aes; the
   runtime's whole process is timed (mount, open, read, exit), and the read inside it with
   `clock microseconds`. Target: AES / plain <= 1.15.

Rounds alternate the variants, so drifts of the machine hit all alike; every ratio is the median
of the per-round ratios, printed with its lowest and highest to show how noisy the machine was.
Wall time and CPU time (user and system, all threads) are both given: on a machine shared with
other work the CPU time is the steadier of the two.
Run it with an X display (tests/with-display) for the runtime's part.

usage: bench_aes.py BUILD [--runs N] [--corpus DIR]   (DIR: make_corpus.sh's output, holding mixed/)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def run_timed(command, cwd=None):
    """Runs command to its end; returns (wall seconds, CPU seconds: user and system)."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["time", "-f", "%U %S", "-o", report.name] + command, cwd=cwd, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        user, system = (float(word) for word in report.read().split()[-2:])
    return wall, user + system

PASSWORD = "bench password"
MEMBER_BYTES = 64 << 20

READ_SCRIPT = """lassign $argv archive password report
set start [clock microseconds]
if {$password eq ""} {zvfs::mount $archive /bench-aes} {zvfs::mount $archive /bench-aes -password $password}
set f [open /bench-aes/member.bin rb]
set bytes [string length [read $f]]
close $f
set out [open $report w]
puts $out "[expr {[clock microseconds] - $start}] $bytes"
close $out
exit 0
"""


def ratio_line(label, numerators, denominators, target):
    ratios = [n / d for n, d in zip(numerators, denominators)]
    return (f"{label}: median {statistics.median(numerators):.3f} s against "
            f"{statistics.median(denominators):.3f} s, ratio {statistics.median(ratios):.3f} "
            f"(rounds {min(ratios):.3f}-{max(ratios):.3f}){target}")


def writing(build, mixed, runs, scratch):
    zip_program = os.path.abspath(os.path.join(build, "quillbox-zip"))
    out = os.path.join(scratch, "w.zip")
    variants = {
        "plain": [zip_program, "-q", "-r", "-6", out, "."],
        "--aes": [zip_program, "-q", "-r", "-6", "--aes", "-P", PASSWORD, out, "."],
    }
    if shutil.which("7zz"):
        variants["7zz"] = ["7zz", "a", "-tzip", "-mx=6", out, "."]
        variants["7zz AES-256"] = ["7zz", "a", "-tzip", "-mx=6", "-p" + PASSWORD,
                                   "-mem=AES256", out, "."]
    walls = {name: [] for name in variants}
    cpus = {name: [] for name in variants}
    for round_number in range(runs + 1):  # the first round only warms the page cache
        for name, command in variants.items():
            if os.path.exists(out):
                os.remove(out)
            wall, cpu = run_timed(command, cwd=mixed)
            if round_number > 0:
                walls[name].append(wall)
                cpus[name].append(cpu)
    files = sum(len(names) for _, _, names in os.walk(mixed))
    print(f"writing the mixed corpus ({files} files), default threads:")
    pairs = [("quillbox-zip --aes / plain", "--aes", "plain", " (target <= 1.10)")]
    if "7zz" in walls:
        pairs.append(("7zz AES-256 / 7zz plain (peer)", "7zz AES-256", "7zz", ""))
    for label, top, bottom, target in pairs:
        print("  " + ratio_line(label + ", wall", walls[top], walls[bottom], target))
        print("  " + ratio_line(label + ", CPU", cpus[top], cpus[bottom], ""))


def member_source(mixed, scratch):
    """A folder holding member.bin: the corpus's files end to end, MEMBER_BYTES long."""
    folder = os.path.join(scratch, "member")
    os.mkdir(folder)
    left = MEMBER_BYTES
    with open(os.path.join(folder, "member.bin"), "wb") as out:
        for root, dirs, names in os.walk(mixed):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(root, name)
                if left <= 0 or os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read(left)
                out.write(data)
                left -= len(data)
    return folder


def reading(build, mixed, runs, scratch):
    zip_program = os.path.abspath(os.path.join(build, "quillbox-zip"))
    runtime = os.path.abspath(os.path.join(build, "quillbox"))
    folder = member_source(mixed, scratch)
    plain = os.path.join(scratch, "plain.zip")
    aes = os.path.join(scratch, "aes.zip")
    subprocess.run([zip_program, "-q", plain, "member.bin"], cwd=folder, check=True)
    subprocess.run([zip_program, "-q", "--aes", "-P", PASSWORD, aes, "member.bin"], cwd=folder,
                   check=True)
    script = os.path.join(scratch, "read.tcl")
    with open(script, "w") as f:
        f.write(READ_SCRIPT)
    report = os.path.join(scratch, "report")
    variants = {"plain": [plain, ""], "aes": [aes, PASSWORD]}
    process = {name: [] for name in variants}
    process_cpu = {name: [] for name in variants}
    inside = {name: [] for name in variants}
    for round_number in range(runs + 1):
        for name, words in variants.items():
            seconds, cpu = run_timed([runtime, script] + words + [report])
            with open(report) as f:
                micros, size = f.read().split()
            if int(size) != MEMBER_BYTES:
                raise SystemExit(f"{name}: read {size} bytes")
            if round_number > 0:
                process[name].append(seconds)
                process_cpu[name].append(cpu)
                inside[name].append(int(micros) / 1e6)
    print(f"reading one {MEMBER_BYTES >> 20} MiB deflated member through zvfs:")
    print("  " + ratio_line("whole process, AES / plain, wall", process["aes"],
                            process["plain"], " (target <= 1.15)"))
    print("  " + ratio_line("whole process, AES / plain, CPU", process_cpu["aes"],
                            process_cpu["plain"], ""))
    print("  " + ratio_line("mount+open+read inside it, AES / plain", inside["aes"],
                            inside["plain"], ""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--corpus", default=os.environ.get("QB_CORPUS", "/tmp/qbcorpus"))
    args = parser.parse_args()
    mixed = os.path.join(args.corpus, "mixed")
    if not os.path.isdir(mixed):
        raise SystemExit(f"no {mixed}: run /work/shared/bench/make_corpus.sh first")
    with tempfile.TemporaryDirectory() as scratch:
        writing(args.build, mixed, args.runs, scratch)
        reading(args.build, mixed, args.runs, scratch)
    print("The machine's cores may be shared with other work: figures are medians of "
          "interleaved rounds; the spread of the per-round ratios shows how noisy they were.")


if __name__ == "__main__":
    main()
