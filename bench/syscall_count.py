"""Counts the system calls of a whole process tree with strace -c -f, for the benchmarks
that report how many calls a run makes per file (never used by tests)."""
import os
import subprocess
import tempfile

STAT_CALLS = ("newfstatat", "fstatat64", "statx", "stat", "lstat", "fstat", "stat64",
              "lstat64", "fstat64")


def syscall_counts(command, cwd=None):
    """Runs command under strace -c -f; returns {system call: calls}."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["strace", "-f", "-c", "-o", report.name] + command, cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counts = {}
        for line in report.read().splitlines():
            fields = line.split()
            # "% time seconds usecs/call calls [errors] syscall"
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
        return counts


def stat_calls(counts):
    return sum(counts.get(name, 0) for name in STAT_CALLS)


def tree_size(root):
    """Returns (regular files, folders) below root, root itself not counted."""
    files = folders = 0
    for _, dirs, names in os.walk(root):
        folders += len(dirs)
        files += len(names)
    return files, folders
