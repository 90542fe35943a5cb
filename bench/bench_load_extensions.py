#!/usr/bin/env python3
"""Ten binary extensions loaded from a wrapped application's archive, against Debian's wish
loading the same extensions from disk, side by side under one X server.

The extensions are Debian's: tdom, sqlite3, Thread, tls, Itcl, and Img's PNG and GIF readers,
whose packages load img::base, zlibtcl and pngtcl: ten shared libraries. The wrapped
application carries copies of their folders under lib/ and loads each from memory; wish loads
them from their installed folders. Both scripts require the packages and exit.

Each program runs once with the ten packages and once without any (the same script minus the
requires), in alternating order, for the same number of rounds. The report gives median wall
times, the median of the per-round ratios quillbox / wish for the whole process, and the ratio
of what the ten loads add to each program's start. With valgrind installed it also counts the
instructions of one run of each (callgrind), which a loaded machine does not disturb.

usage: bench_load_extensions.py RUNTIME [--wish PATH] [--rounds N] [--no-callgrind]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from bench_startup import instructions
from process_timing import run_timed

TARGET_RATIO = 1.20
ARCH_FOLDER = "/usr/lib/tcltk/x86_64-linux-gnu"
FOLDERS = [f"{ARCH_FOLDER}/tdom0.9.3", "/usr/lib/tcltk/sqlite3", f"{ARCH_FOLDER}/thread2.8.8",
           f"{ARCH_FOLDER}/tcltls1.7.22"]
IMG_FOLDER = f"{ARCH_FOLDER}/Img1.4.14"
IMG_LIBRARIES = ["pkgIndex.tcl", "libzlibtcl1.2.13.so", "libpngtcl1.6.38.so",
                 "libtkimg1.4.14.so", "libtkimgpng1.4.14.so", "libtkimggif1.4.14.so"]
ITCL_FOLDER = f"{ARCH_FOLDER}/itcl4.2.3"
ITCL_LIBRARY = "/usr/lib/x86_64-linux-gnu/libitcl4.2.3.so"
ITCL_INDEX = """package ifneeded itcl 4.2.3 [list load [file join $dir libitcl4.2.3.so] Itcl]
package ifneeded Itcl 4.2.3 [list package require -exact itcl 4.2.3]
"""
PACKAGES = ["tdom", "sqlite3", "Thread", "tls", "Itcl", "img::png", "img::gif"]


def script(with_packages):
    requires = "".join(f"package require {name}\n" for name in PACKAGES) if with_packages else ""
    return requires + "exit 0\n"


def make_tree(root, with_packages):
    """An application folder: main.tcl and, with packages, lib/ with copies of their folders."""
    os.makedirs(os.path.join(root, "lib"))
    with open(os.path.join(root, "main.tcl"), "w") as f:
        f.write(script(with_packages))
    if not with_packages:
        return
    for folder in FOLDERS:
        shutil.copytree(folder, os.path.join(root, "lib", os.path.basename(folder)))
    img = os.path.join(root, "lib", "img")
    os.makedirs(img)
    for name in IMG_LIBRARIES:
        shutil.copy(os.path.join(IMG_FOLDER, name), img)
    itcl = os.path.join(root, "lib", "itcl")
    os.makedirs(itcl)
    for name in ("itcl.tcl", "itclHullCmds.tcl", "itclWidget.tcl"):
        shutil.copy(os.path.join(ITCL_FOLDER, name), itcl)
    shutil.copy(ITCL_LIBRARY, itcl)
    with open(os.path.join(itcl, "pkgIndex.tcl"), "w") as f:
        f.write(ITCL_INDEX)


def median_times(commands, rounds):
    """Runs each command once per round, the order turning each round; median ms of each."""
    for command in commands.values():
        run_timed(command)  # page cache, font cache
    times = {name: [] for name in commands}
    names = list(commands)
    for round_number in range(rounds):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(run_timed(commands[name])[0] * 1000.0)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runtime")
    parser.add_argument("--wish", default="wish")
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--no-callgrind", dest="callgrind", action="store_false")
    args = parser.parse_args()
    runtime = os.path.abspath(args.runtime)
    wrap = os.path.join(os.path.dirname(runtime), "quillbox-wrap")

    with tempfile.TemporaryDirectory() as scratch:
        commands = {}
        for with_packages, label in ((True, "ten"), (False, "none")):
            tree = os.path.join(scratch, f"tree-{label}")
            make_tree(tree, with_packages)
            wrapped = os.path.join(scratch, f"app-{label}")
            subprocess.run([wrap, tree, "-o", wrapped, "--runtime", runtime], check=True,
                           stdout=subprocess.DEVNULL)
            wish_script = os.path.join(scratch, f"wish-{label}.tcl")
            with open(wish_script, "w") as f:
                f.write(script(with_packages))
            commands[f"quillbox-{label}"] = [wrapped]
            commands[f"wish-{label}"] = [args.wish, wish_script]

        times = median_times(commands, args.rounds)
        medians = {name: statistics.median(values) for name, values in times.items()}
        print(f"ten extensions loaded: {args.rounds} rounds, whole process")
        for name in commands:
            print(f"  {name:14} median {medians[name]:6.1f} ms")
        ratios = [a / b for a, b in zip(times["quillbox-ten"], times["wish-ten"])]
        quartiles = statistics.quantiles(ratios, n=4)
        print(f"  time ratio quillbox / wish with the ten, median of rounds: "
              f"{statistics.median(ratios):.2f}  (quartiles {quartiles[0]:.2f} .. "
              f"{quartiles[2]:.2f}; target <= {TARGET_RATIO:.2f})")
        added_ours = medians["quillbox-ten"] - medians["quillbox-none"]
        added_wish = medians["wish-ten"] - medians["wish-none"]
        print(f"  what the ten loads add: quillbox {added_ours:.1f} ms, wish {added_wish:.1f} ms")
        if args.callgrind:
            counts = {name: instructions(command) for name, command in commands.items()}
            if None not in counts.values():
                print("  instructions (callgrind): " + ", ".join(
                    f"{name} {count / 1e6:.1f} M" for name, count in counts.items()))
                print(f"  instruction ratio quillbox / wish with the ten: "
                      f"{counts['quillbox-ten'] / counts['wish-ten']:.2f}; added by the ten "
                      f"loads: quillbox {(counts['quillbox-ten'] - counts['quillbox-none']) / 1e6:.1f} M, "
                      f"wish {(counts['wish-ten'] - counts['wish-none']) / 1e6:.1f} M")


if __name__ == "__main__":
    sys.exit(main())
