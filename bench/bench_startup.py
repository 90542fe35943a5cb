#!/usr/bin/env python3
"""Start-up time of the runtime against Debian's wish, on the same script.

The script makes a button, waits until the main window is mapped and exits. Both programs run
the same number of times, interleaved so that drifts of the machine hit both alike; the report
gives the median and quartiles of each and the ratio of the medians.

usage: bench_startup.py RUNTIME [--wish PATH] [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SCRIPT = """button .b -text "Start-up benchmark"
pack .b
update
if {![winfo ismapped .]} {exit 2}
exit 0
"""


def time_run(command):
    """Returns the wall time of one run in milliseconds; fails on a non-zero exit status."""
    start = time.perf_counter()
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000.0


def summary(times):
    quartiles = statistics.quantiles(times, n=4)
    return f"median {statistics.median(times):7.1f} ms   (quartiles {quartiles[0]:.1f} .. {quartiles[2]:.1f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runtime")
    parser.add_argument("--wish", default="/usr/bin/wish")
    parser.add_argument("--runs", type=int, default=40)
    args = parser.parse_args()

    with tempfile.NamedTemporaryFile("w", suffix=".tcl", delete=False) as f:
        f.write(SCRIPT)
        script = f.name
    try:
        programs = {"quillbox": [args.runtime, script], "wish": [args.wish, script]}
        for command in programs.values():  # warm the page cache
            time_run(command)
        times = {name: [] for name in programs}
        for _ in range(args.runs):
            for name, command in programs.items():
                times[name].append(time_run(command))
    finally:
        os.unlink(script)

    for name, values in times.items():
        print(f"{name:9} {summary(values)}   over {len(values)} runs")
    ratio = statistics.median(times["quillbox"]) / statistics.median(times["wish"])
    print(f"ratio quillbox / wish: {ratio:.2f}  (target <= 1.15)")


if __name__ == "__main__":
    sys.exit(main())
