#!/usr/bin/env python3
"""Salvage speed: quillbox-zip -FF on a 200 MB archive whose central directory was removed,
against quillbox-zip -F on the same archive intact, and bsdtar re-writing the entries it
can stream from the damaged archive (the nearest a peer comes to a salvage; it compresses
every entry again, so it does more work).

The archive (Python's zipfile: 400 entries of 500 kB that do not compress, stored and
deflated alternately) is
made once in BUILD/bench-corpora/salvage/. Each round runs every tool once as a whole
process, in turn, after one round that warms the page cache. Prints the medians and the
median per-round ratio of -F's time to -FF's (the target: -FF at least half as fast as -F,
a ratio of 0.5 or more).

With --recovery it measures instead how much -FF brings back: archives of the first
files of a benchmark corpus (QB_CORPUS, default /tmp/qbcorpus, made by make_corpus.sh; a
small generated tree without it), written by quillbox-zip, Python's zipfile and 7-Zip, are
damaged (cut at three places, 8 bytes overwritten in the data of three members, central
directory removed, end record removed). A member counts as recoverable when its local
header and data (and descriptor) survived; the run reports how many of those came back with
exactly their bytes, and how many members came back with other bytes (emptied or damaged)
without a warning naming them.

usage: bench_salvage.py BUILD [--runs N] [--recovery]
"""
import argparse
import io
import os
import random
import shutil
import statistics
import struct
import subprocess
import zipfile

from process_timing import run_timed

ENTRIES = 400
ENTRY_BYTES = 500_000


def make_corpus(build):
    folder = os.path.join(build, "bench-corpora", "salvage")
    intact = os.path.join(folder, "intact.zip")
    damaged = os.path.join(folder, "no-central-directory.zip")
    if os.path.exists(damaged):
        return intact, damaged
    os.makedirs(folder, exist_ok=True)
    generator = random.Random(20261213)
    with zipfile.ZipFile(intact, "w") as archive:
        for number in range(ENTRIES):
            # Data that does not compress, so the archive is 200 MB; half of it deflated
            # all the same, as an archiver that does not check would store it.
            data = generator.randbytes(ENTRY_BYTES)
            if number % 2:
                archive.writestr("deflated/%05d.bin" % number, data, zipfile.ZIP_DEFLATED)
            else:
                archive.writestr("stored/%05d.bin" % number, data, zipfile.ZIP_STORED)
    with zipfile.ZipFile(intact) as archive:
        entries_end = archive.start_dir
    with open(intact, "rb") as source, open(damaged + ".part", "wb") as target:
        target.write(source.read(entries_end))
    os.rename(damaged + ".part", damaged)
    return intact, damaged


RECOVERY_FILES = 300


def corpus_files():
    """(name, bytes) of the first files of the corpus, or of a generated tree."""
    root = os.path.join(os.environ.get("QB_CORPUS", "/tmp/qbcorpus"), "mixed")
    found = []
    if os.path.isdir(root):
        for folder, dirs, names in os.walk(root):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        found.append((os.path.relpath(path, root), f.read()))
                if len(found) >= RECOVERY_FILES:
                    return found, root
        return found, root
    generator = random.Random(7)
    for number in range(RECOVERY_FILES // 3):
        text = b"".join(b"line %d of file %d\n" % (i, number) for i in range(number * 7))
        found.append(("gen/t%03d.txt" % number, text))
        found.append(("gen/b%03d.bin" % number, generator.randbytes(number * 50)))
    return found, "generated"


def recovery_archives(folder, files):
    tree = os.path.join(folder, "tree")
    for name, content in files:
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        with open(os.path.join(tree, name), "wb") as f:
            f.write(content)
    names = [name for name, _ in files]
    archives = {}
    python = os.path.join(folder, "python.zip")
    with zipfile.ZipFile(python, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in files:
            archive.writestr(name, content)
    archives["python"] = python
    return tree, names, archives


def damages(data, members, central, end):
    """(kind, damaged bytes, names recoverable)."""
    out = []
    for fraction in (0.3, 0.6, 0.9):
        cut = int(central * fraction)
        out.append(("cut", data[:cut], {m.name for m in members if m.end <= cut}))
    hit = [members[len(members) * k // 4] for k in (1, 2, 3)]
    overwritten = bytearray(data)
    for member in hit:
        middle = (member.data_start + member.end) // 2
        if member.end - member.data_start >= 16:
            overwritten[middle:middle + 8] = b"\xa5" * 8
    damaged = {m.name for m in hit if m.end - m.data_start >= 16}
    out.append(("overwritten", bytes(overwritten),
                {m.name for m in members} - damaged))
    out.append(("no central directory", data[:central] + data[end:], {m.name for m in members}))
    out.append(("no end record", data[:end], {m.name for m in members}))
    return out


def measure_recovery(build):
    folder = os.path.join(build, "bench-corpora", "salvage", "recovery")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    files, source = corpus_files()
    contents = dict(files)
    tree, names, archives = recovery_archives(folder, files)
    zip_program = os.path.join(build, "quillbox-zip")
    ours = os.path.join(folder, "quillbox.zip")
    with open(os.path.join(folder, "names"), "w") as f:
        f.write("\n".join(names) + "\n")
    subprocess.run([zip_program, "-q", ours, "-@"], cwd=tree, check=True,
                   stdin=open(os.path.join(folder, "names")))
    archives["quillbox"] = ours
    if shutil.which("7zz"):
        seven = os.path.join(folder, "7zz.zip")
        subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", seven, "@" +
                        os.path.join(folder, "names")], cwd=tree, check=True)
        archives["7zz"] = seven
    print(f"-FF recovery on {len(files)} files of {source}")
    totals = {"recoverable": 0, "exact": 0, "other bytes, unnamed": 0}
    for tool, path in archives.items():
        with open(path, "rb") as f:
            data = f.read()
        members, central, end = layout(data)
        for kind, damaged, recoverable in damages(data, members, central, end):
            with open(os.path.join(folder, "damaged.zip"), "wb") as f:
                f.write(damaged)
            out = os.path.join(folder, "saved.zip")
            if os.path.exists(out):
                os.remove(out)
            done = subprocess.run([zip_program, "-FF", "damaged.zip", "--out", "saved.zip"],
                                  cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL)
            text = done.stdout.decode(errors="replace")
            exact, unnamed = 0, 0
            if os.path.exists(out):
                with zipfile.ZipFile(out) as saved:
                    for info in saved.infolist():
                        try:
                            same = saved.read(info) == contents.get(info.filename)
                        except Exception:
                            same = False
                        if same and info.filename in recoverable:
                            exact += 1
                        elif not same and info.filename not in text:
                            unnamed += 1
            totals["recoverable"] += len(recoverable)
            totals["exact"] += exact
            totals["other bytes, unnamed"] += unnamed
            print(f"  {tool:9} {kind:21} recoverable {len(recoverable):4}  back exact {exact:4}"
                  f"  other bytes without a warning {unnamed}  (exit {done.returncode})")
    rate = 100.0 * totals["exact"] / max(1, totals["recoverable"])
    print(f"  all: {totals['exact']} of {totals['recoverable']} recoverable members back with "
          f"their exact bytes ({rate:.1f} %), {totals['other bytes, unnamed']} with other bytes "
          f"and no warning")


class Member:
    """Where an entry's records lie in an archive."""

    def __init__(self, info, data):
        self.name = info.filename
        self.start = info.header_offset
        name_length, extra_length = struct.unpack("<HH", data[self.start + 26:self.start + 30])
        self.data_start = self.start + 30 + name_length + extra_length
        self.end = self.data_start + info.compress_size
        if info.flag_bits & 0x08:
            self.end += 24 if data[self.end:self.end + 4] == b"PK\x07\x08" and \
                info.compress_size >= 0xFFFFFFFF else 16


def layout(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        members = sorted((Member(info, data) for info in archive.infolist()),
                         key=lambda m: m.start)
        central = archive.start_dir
    return members, central, data.rfind(b"PK\x05\x06")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--recovery", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.recovery:
        measure_recovery(build)
        return
    intact, damaged = make_corpus(build)
    work = os.path.join(build, "bench-corpora", "salvage", "out")
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out.zip")
    zip_program = os.path.join(build, "quillbox-zip")
    # name: (command, file on standard input or None, whether a failing exit is expected)
    tools = {
        "quillbox-zip -F (intact)": ([zip_program, "-q", "-F", intact, "--out", out], None, False),
        "quillbox-zip -FF (no central dir)":
            ([zip_program, "-q", "-FF", damaged, "--out", out], None, False),
    }
    if shutil.which("bsdtar"):
        # bsdtar streams the entries from standard input (its reader of files wants the
        # central directory), writes them all, and then fails for the missing directory.
        tools["bsdtar rewrite (no central dir)"] = (
            ["bsdtar", "--format", "zip", "-cf", out, "@-"], damaged, True)
    times = {name: [] for name in tools}
    counts = {}
    for run in range(args.runs + 1):  # the first round warms the page cache
        for name, (command, stdin_path, fails) in tools.items():
            if os.path.exists(out):
                os.remove(out)
            with open(stdin_path or os.devnull, "rb") as stdin:
                seconds, _ = run_timed(command, cwd=work, stdin=stdin, check=not fails)
            with zipfile.ZipFile(out) as made:
                counts[name] = len(made.infolist())
            if run > 0:
                times[name].append(seconds)
    os.remove(out)
    size = os.path.getsize(intact) / 1e6
    print(f"repairing a {size:.0f} MB archive of {ENTRIES} entries, {args.runs} runs each")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"  {name:34} median {median:7.3f} s  {size / median:7.1f} MB/s"
              f"   entries back {counts[name]}")
    fix, fixfix = times["quillbox-zip -F (intact)"], times["quillbox-zip -FF (no central dir)"]
    ratio = statistics.median(f / ff for f, ff in zip(fix, fixfix))
    print(f"  median speed of -FF relative to -F: {ratio:.2f}   (target >= 0.5)")


if __name__ == "__main__":
    main()
