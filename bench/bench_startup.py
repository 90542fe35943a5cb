#!/usr/bin/env python3
"""Start-up of the runtime against Debian's wish, side by side under one X server.

Two programs, each run the same number of rounds, in alternating order:
  button   `button .b -text hi; pack .b; after idle exit`, a script from disk, in the runtime
           and in wish;
  notes    the example application (examples/notes) wrapped into a copy of the runtime, against
           wish running the same main.tcl from disk (with the package folder on auto_path and
           an empty zvfs::list, as wish has no archive), both asked to exit once shown.
For each pair the report gives the median wall time of each program, the median of the
per-round ratios runtime / wish, and the median peak memory (maximum resident set) of each.
With valgrind installed it also counts the instructions of one run of each (callgrind).

The X server should be started with -noreset (bench_startup.sh does), so that no run waits for
the server to reset after the previous one.

usage: bench_startup.py RUNTIME [--wish PATH] [--rounds N] [--no-callgrind]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from process_timing import run_timed

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")
BUTTON_SCRIPT = "button .b -text hi; pack .b; after idle exit\n"
TARGET_RATIO = 0.50

# wish's way into examples/notes/main.tcl: its package folder and the one runtime command it
# calls at start.
WISH_NOTES_LAUNCHER = """set notes [file normalize [lindex $argv 0]]
set ::auto_path [linsert $::auto_path 0 [file join $notes lib]]
namespace eval ::zvfs {proc list {args} {}}
set argv0 [file join $notes main.tcl]
set argv [lrange $argv 1 end]
set argc [llength $argv]
source -encoding utf-8 $argv0
"""


def instructions(command):
    """Instructions of one run under callgrind, or None when valgrind is missing."""
    if shutil.which("valgrind") is None:
        return None
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={scratch}/out"] + command,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, check=True)
    match = re.search(r"Collected : (\d+)", result.stderr)
    return int(match.group(1)) if match else None


def compare(name, ours, wish, rounds, callgrind):
    """Runs both commands in alternating order; prints times, ratios and memory."""
    run_timed(ours), run_timed(wish)  # page cache, font cache
    times = {"ours": [], "wish": []}
    memory = {"ours": [], "wish": []}
    for round_number in range(rounds):
        order = [("ours", ours), ("wish", wish)]
        if round_number % 2:
            order.reverse()
        for who, command in order:
            elapsed, peak = run_timed(command)
            times[who].append(elapsed * 1000.0)
            memory[who].append(peak / 1024.0)
    ratios = [a / b for a, b in zip(times["ours"], times["wish"])]
    ratio = statistics.median(ratios)
    print(f"{name}: {rounds} rounds")
    for who, label in (("ours", "quillbox"), ("wish", "wish")):
        print(f"  {label:9} median {statistics.median(times[who]):6.1f} ms   "
              f"peak memory {statistics.median(memory[who]):5.1f} MB")
    print(f"  time ratio quillbox / wish, median of rounds: {ratio:.2f}  "
          f"(quartiles {statistics.quantiles(ratios, n=4)[0]:.2f} .. "
          f"{statistics.quantiles(ratios, n=4)[2]:.2f}; target <= {TARGET_RATIO:.2f})")
    print(f"  peak memory quillbox / wish: "
          f"{statistics.median(memory['ours']) / statistics.median(memory['wish']):.2f}  "
          f"(target <= 1.00)")
    if callgrind:
        counts = [instructions(ours), instructions(wish)]
        if None not in counts:
            print(f"  instructions (callgrind): quillbox {counts[0] / 1e6:.1f} M, "
                  f"wish {counts[1] / 1e6:.1f} M, ratio {counts[0] / counts[1]:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runtime")
    parser.add_argument("--wish", default="wish")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--no-callgrind", dest="callgrind", action="store_false")
    args = parser.parse_args()
    runtime = os.path.abspath(args.runtime)
    notes = os.path.abspath(os.path.join(EXAMPLES, "notes"))

    with tempfile.TemporaryDirectory() as scratch:
        button = os.path.join(scratch, "button.tcl")
        launcher = os.path.join(scratch, "notes-in-wish.tcl")
        for path, text in ((button, BUTTON_SCRIPT), (launcher, WISH_NOTES_LAUNCHER)):
            with open(path, "w") as f:
                f.write(text)
        wrapped = os.path.join(scratch, "notes")
        subprocess.run([os.path.join(os.path.dirname(runtime), "quillbox-wrap"), notes, "-o",
                        wrapped, "--runtime", runtime], check=True)

        compare("button script", [runtime, button], [args.wish, button], args.rounds,
                args.callgrind)
        compare("wrapped example application (notes)", [wrapped, "--exit-when-shown"],
                [args.wish, launcher, notes, "--exit-when-shown"], args.rounds, args.callgrind)


if __name__ == "__main__":
    sys.exit(main())
