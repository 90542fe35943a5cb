#!/usr/bin/env python3
"""Makes the archives of the archive filesystem's benchmarks.

usage: zvfs_corpora.py many OUTPUT     70 000 small members in 70 folders
       zvfs_corpora.py small OUTPUT    100 000 small members, 10 to 400 bytes, in a tree of 3 levels
       zvfs_corpora.py mixed OUTPUT    about 200 MB of text, random and repetitive members

Archives are written by Python's zipfile; an existing OUTPUT is kept. The benchmarks
import this module and take their archive from corpus(BUILD, KIND).
"""
import os
import random
import subprocess
import sys
import time
import zipfile

MANY_COUNT = 70000
MIXED_TARGET_BYTES = 200 * 1024 * 1024

WORDS = ("archive member channel deflate index mount offset reader stream table value "
         "window buffer central directory entry record header local signature length "
         "quillbox runtime script package library filesystem").split()


# Milliseconds that command takes, run to its end with no input.
def wall(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, **kwargs)
    return (time.perf_counter() - start) * 1000.0


PYTHON_READ_ALL = """import sys, time, zipfile
start = time.perf_counter()
archive = zipfile.ZipFile(sys.argv[1])
total = 0
names = [name for name in archive.namelist() if not name.endswith("/")]
for name in names:
    total += len(archive.read(name))
elapsed = (time.perf_counter() - start) * 1e6
print(int(elapsed), len(names), total)
"""


def python_read_all(archive):
    """Python's zipfile opening archive and reading every member, timed inside its own
    process; returns (milliseconds, members, bytes)."""
    output = subprocess.run([sys.executable, "-c", PYTHON_READ_ALL, archive], check=True,
                            capture_output=True, text=True).stdout
    microseconds, members, total = (int(v) for v in output.split())
    return microseconds / 1000.0, members, total


def make_many(output):
    with zipfile.ZipFile(output, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for i in range(MANY_COUNT):
            archive.writestr(f"folder{i // 1000:02d}/member{i:05d}.tcl",
                             f"# member {i}\nset value {i}\n")


SMALL_COUNT = 100000


def make_small(output):
    rng = random.Random(2)
    with zipfile.ZipFile(output, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for i in range(SMALL_COUNT):
            size = rng.randint(10, 400)
            data = text_bytes(rng, size)
            archive.writestr(f"p{i % 10}/q{i // 10 % 100:02d}/m{i:06d}.txt", data)


def text_bytes(rng, size):
    lines = []
    total = 0
    while total < size:
        line = " ".join(rng.choices(WORDS, k=rng.randint(4, 14))) + "\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


def repetitive_bytes(rng, size):
    unit = bytes(rng.randrange(256) for _ in range(rng.randint(16, 512)))
    return (unit * (size // len(unit) + 1))[:size]


def member_sizes(rng):
    """A few large members and many small ones, as an application archive has."""
    while True:
        if rng.random() < 0.05:
            yield rng.randint(1 << 20, 12 << 20)
        else:
            yield rng.randint(200, 96 << 10)


def make_mixed(output):
    rng = random.Random(1)
    written = 0
    sizes = member_sizes(rng)
    with zipfile.ZipFile(output, "w") as archive:
        index = 0
        while written < MIXED_TARGET_BYTES:
            size = next(sizes)
            kind = ("random", "text", "repetitive")[index % 3]
            if kind == "random":
                data = rng.randbytes(size)
                # Archivers store what does not compress; keep both forms.
                compress = zipfile.ZIP_STORED if index % 2 else zipfile.ZIP_DEFLATED
            elif kind == "text":
                data, compress = text_bytes(rng, size), zipfile.ZIP_DEFLATED
            else:
                data, compress = repetitive_bytes(rng, size), zipfile.ZIP_DEFLATED
            archive.writestr(f"{kind}/m{index:05d}.bin", data, compress_type=compress)
            index += 1
            written = archive.fp.tell()


MAKERS = {"many": make_many, "small": make_small, "mixed": make_mixed}


def make(kind, output):
    """Writes the KIND archive to OUTPUT unless OUTPUT exists; a run cut short leaves no OUTPUT."""
    if not os.path.exists(output):
        partial = output + ".partial"
        MAKERS[kind](partial)
        os.replace(partial, output)


def corpus(build, kind):
    """Returns the absolute path of the KIND archive kept in BUILD/bench-corpora, made first
    when it is not there yet."""
    corpora = os.path.join(build, "bench-corpora")
    os.makedirs(corpora, exist_ok=True)
    output = os.path.abspath(os.path.join(corpora, kind + ".zip"))
    make(kind, output)
    return output


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in MAKERS:
        raise SystemExit(__doc__)
    make(sys.argv[1], sys.argv[2])
