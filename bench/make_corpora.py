#!/usr/bin/env python3
"""Makes the file trees that the archiver's benchmarks pack, from what this machine has
installed, and prints a fingerprint of each.

  source/  copies of /usr/include and /usr/share/tcltk: many small text files
  mixed/   text/ about 90 MiB of documentation, Perl and Python sources (not already
           compressed); bin/ about 90 MiB of shared libraries of at most 4 MiB each;
           gz/ about 20 MiB of .gz files from /usr/share/doc

Only regular files are taken (symbolic links are not followed). Each source folder is listed
in C-locale order of its paths and files are taken in that order until the budget is reached
(the last one may overshoot it). Copies keep each file's path below / and its mode and times.
The trees depend on the packages installed, so the fingerprint (file count, bytes and a hash
of the sorted "size path" manifest) tells whether figures measured on two machines or days
refer to the same data.

usage: make_corpora.py OUTPUT [--keep]     (--keep: an existing tree is not made again)
Benchmarks call corpora(BUILD), which keeps the trees in $QB_CORPUS, or else in
BUILD/bench-corpora.
"""
import fnmatch
import hashlib
import os
import re
import shutil
import stat
import sys
import sysconfig

MIB = 1024 * 1024
TEXT_BUDGET = 90 * MIB
BINARY_BUDGET = 90 * MIB
BINARY_MAX_FILE = 4 * MIB
GZ_BUDGET = 20 * MIB
ALREADY_COMPRESSED = re.compile(r"\.(gz|bz2|xz|zst|zip|png|jpe?g|gif|ico|pdf|pyc)$")
LIBRARY_FOLDER = os.path.join("/usr/lib", sysconfig.get_config_var("MULTIARCH") or "")
PYTHON_FOLDERS = ("/usr/lib/python3", "/usr/lib/python%d.%d" % sys.version_info[:2])
NAMES = ("source", "mixed")


def regular_files(folder, keep=lambda path: True):
    """Returns (path, size) of every regular file below folder that keep accepts, in
    C-locale (byte) order of the paths; nothing when the folder is missing."""
    found = []
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode) and keep(path):
                found.append((path, info.st_size))
    return sorted(found, key=lambda item: os.fsencode(item[0]))


def named(pattern):
    return lambda path: fnmatch.fnmatchcase(os.path.basename(path), pattern)


def take_first(files, budget, max_file=None):
    """Returns the paths of files, in order, until budget bytes are taken; files larger
    than max_file are passed over."""
    taken, total = [], 0
    for path, size in files:
        if max_file is not None and size > max_file:
            continue
        if total >= budget:
            break
        total += size
        taken.append(path)
    return taken


def copy_tree(paths, destination):
    """Copies each absolute path to destination/path, with its mode, times and owner."""
    for path in paths:
        target = os.path.join(destination, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(path, target)
        info = os.lstat(path)
        try:
            os.chown(target, info.st_uid, info.st_gid)
        except PermissionError:
            pass  # only root keeps other users' files theirs


def make_source(destination):
    files = regular_files("/usr/include") + regular_files("/usr/share/tcltk")
    copy_tree([path for path, _ in files], destination)


def make_mixed(destination):
    not_compressed = lambda path: not ALREADY_COMPRESSED.search(path)
    text = []
    for folder in ("/usr/share/doc", "/usr/share/perl", "/usr/share/perl5"):
        text += regular_files(folder, not_compressed)
    for folder in PYTHON_FOLDERS:
        text += regular_files(folder, named("*.py"))
    copy_tree(take_first(text, TEXT_BUDGET), os.path.join(destination, "text"))
    libraries = regular_files(LIBRARY_FOLDER, named("*.so*"))
    copy_tree(take_first(libraries, BINARY_BUDGET, BINARY_MAX_FILE),
              os.path.join(destination, "bin"))
    compressed = regular_files("/usr/share/doc", named("*.gz"))
    copy_tree(take_first(compressed, GZ_BUDGET), os.path.join(destination, "gz"))


MAKERS = {"source": make_source, "mixed": make_mixed}


def fingerprint(tree):
    """Returns "files bytes manifest-hash" of a tree: the hash is the first 16 hex digits of
    the SHA-256 of its "size ./path" lines in C-locale order of the paths."""
    files = regular_files(tree)
    lines = "".join("%d ./%s\n" % (size, os.path.relpath(path, tree)) for path, size in files)
    total = sum(size for _, size in files)
    digest = hashlib.sha256(os.fsencode(lines)).hexdigest()[:16]
    return "files=%-6d bytes=%-11d (%.1f MiB) manifest=%s" % (
        len(files), total, total / MIB, digest)


def make(output, keep):
    """Makes every tree under output (an existing one is kept when keep is true), prints
    its fingerprint and returns {name: path}. A run cut short leaves no tree behind."""
    trees = {}
    for name in NAMES:
        tree = os.path.abspath(os.path.join(output, name))
        if not (keep and os.path.isdir(tree)):
            partial = tree + ".partial"
            for stale in (partial, tree):
                shutil.rmtree(stale, ignore_errors=True)
            MAKERS[name](partial)
            os.replace(partial, tree)
        print("%-7s %s" % (name, fingerprint(tree)), flush=True)
        trees[name] = tree
    return trees


def corpora(build):
    """Returns {name: path} of the trees kept in $QB_CORPUS when it is set (the layout of
    make_corpus.sh), else in BUILD/bench-corpora; made when missing."""
    return make(os.environ.get("QB_CORPUS") or os.path.join(build, "bench-corpora"), keep=True)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    keep = "--keep" in arguments
    rest = [a for a in arguments if a != "--keep"]
    if len(rest) != 1:
        raise SystemExit(__doc__)
    make(rest[0], keep)
