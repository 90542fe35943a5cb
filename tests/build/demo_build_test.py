#!/usr/bin/env python3
"""What `make demo` compiles: the Makefile's demo recipe, asked with `make -n`, configures a
fresh build folder and builds CMake targets; the targets those depend on, as CMake's generated
build says, must be the runtime's and the tools' alone, with no source of a test or benchmark.

usage: demo_build_test.py SOURCE_DIR
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.getcwd()
# What the demo needs: the runtime (bare executable, its archive step and the archiver that
# writes the archive) and the wrapping tool.
NEEDED = {"quillbox-bare", "make-runtime", "quillbox-zip", "quillbox-wrap", "quillbox-runtime"}


def demo_recipe(build):
    """The demo recipe's cmake commands for the build folder, as `make -n` prints them."""
    printed = subprocess.run(["make", "-n", "demo", f"BUILD={build}", "JOBS=2"], cwd=SOURCE,
                             capture_output=True, text=True, check=True).stdout
    commands = [shlex.split(line) for line in printed.splitlines() if line.startswith("cmake ")]
    configure = [c for c in commands if "-S" in c]
    builds = [c for c in commands if "--build" in c]
    return configure, builds


def requested_targets(build_command):
    """The CMake targets a `cmake --build` command builds ("all" when it names none)."""
    targets = []
    for n, word in enumerate(build_command):
        if word in ("--target", "-t"):
            for name in build_command[n + 1:]:
                if name.startswith("-"):
                    break
                targets.append(name)
    return targets or ["all"]


def target_graph(build):
    """The generated build's dependencies: {target: set of targets it needs}, with "all"."""
    graph = {}
    with open(os.path.join(build, "CMakeFiles", "Makefile2")) as f:
        for line in f:
            match = re.match(r"^(\S+): CMakeFiles/(\S+)\.dir/all$", line.strip())
            if not match:
                continue
            left, needed = match.groups()
            name = "all" if left == "all" else re.sub(r"^CMakeFiles/(\S+)\.dir/all$", r"\1", left)
            graph.setdefault(name, set()).add(needed)
    return graph


def closure(graph, roots):
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        for needed in graph.get(name, ()):
            if needed not in seen:
                seen.add(needed)
                todo.append(needed)
    return seen


def compiled_sources(build, target):
    path = os.path.join(build, "CMakeFiles", f"{target}.dir", "DependInfo.cmake")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return re.findall(r'^\s*"([^"]+)" "CMakeFiles/', f.read(), re.MULTILINE)


class DemoBuildsOnlyTheRuntimeAndTools(unittest.TestCase):
    def test_demo_compiles_no_test_or_benchmark(self):
        with tempfile.TemporaryDirectory() as scratch:
            build = os.path.join(scratch, "build")
            configure, builds = demo_recipe(build)
            self.assertEqual(len(configure), 1, configure)
            self.assertTrue(builds, "the demo recipe builds nothing")
            subprocess.run(configure[0], cwd=SOURCE, check=True, stdout=subprocess.DEVNULL)
            graph = target_graph(build)
            built = closure(graph, [t for b in builds for t in requested_targets(b)])
            sources = sorted({s for t in built for s in compiled_sources(build, t)})
            print(f"make demo builds {len(built)} targets from {len(sources)} sources",
                  file=sys.stderr)

            self.assertEqual(NEEDED - built, set())
            self.assertEqual([t for t in built if re.match(r"unit_|replay-|fuzz-", t)], [])
            inside = os.path.join(SOURCE, "src") + os.sep
            self.assertEqual([s for s in sources if not s.startswith(inside)], [])
            # The same reading of the build sees the test programs where they are.
            self.assertTrue(any(t.startswith("unit_") for t in closure(graph, ["tests"])))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
