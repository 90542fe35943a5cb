"""Times whole processes for the benchmarks: every tool is measured the same way, from its
start to its exit, with the clock that gives microseconds.

GNU time starts the command so that it reports the command's own peak resident set: a child
of this Python process would count Python's pages in its peak (Linux keeps the high-water
mark across exec). Its own start, the same for every tool, is inside the wall time.
"""
import subprocess
import tempfile
import time


def run_timed(command, cwd=None, stdin=subprocess.DEVNULL, check=True):
    """Runs command to its end (a failure raises, unless check is false); returns
    (wall seconds, peak KiB)."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["time", "-f", "%M", "-o", report.name] + command, cwd=cwd,
                       check=check, stdin=stdin, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        peak_kib = int(report.read().split()[-1])
    return seconds, peak_kib
