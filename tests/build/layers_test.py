#!/usr/bin/env python3
"""The layers as the build compiles and links them: zipformat, cipher and the archiver's engine
compile without Tcl's or Tk's headers and see no layer above their own; none of them calls Tcl,
Tk or X11; quillbox-zip and quillbox-wrap carry none of them; the unit tests of those layers load
no Tk or X11. quillbox-bare, which links Tk, shows that the checks can see what they look for.
Inside the archiver, whose stages share one library, each stage includes only the stages below
it (CONTRIBUTING.md).

usage: layers_test.py SOURCE BUILD TCL_INCLUDE
"""
import glob
import json
import os
import re
import subprocess
import sys
import unittest

SOURCE, BUILD, TCL_HEADERS = (os.path.realpath(p) for p in sys.argv[1:4])
TCL_OR_TK = re.compile(r"^(Tcl|Tk)[A-Za-z]*_\w+$")
X11 = re.compile(r"^X[A-Z]\w+$|^Xft\w+$|^Fc[A-Z]\w+$")
PLAIN_LAYERS = ("zipformat", "cipher", "archiver")
TCL_FACES = {os.path.join(SOURCE, "src", "archiver", name)
             for name in ("make_zip_command.cpp", "make_zip_in_background.cpp")}


def include_folders(command):
    words = command.split()
    folders = [w[2:] for w in words if w.startswith("-I") and len(w) > 2]
    folders += [words[i + 1] for i, w in enumerate(words[:-1]) if w in ("-I", "-isystem")]
    return [os.path.realpath(os.path.join(BUILD, f)) for f in folders]


def symbols(path, undefined_only=False):
    command = ["nm", "--format=posix"] + (["-u"] if undefined_only else []) + [path]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    return {line.split()[0] for line in out.splitlines() if line and not line.endswith(":")}


def loaded_libraries(program):
    return subprocess.run(["ldd", program], capture_output=True, text=True).stdout


class PlainLayersCompileWithoutTclOrTk(unittest.TestCase):
    def test_no_tcl_headers_and_no_view_of_the_whole_source_tree(self):
        with open(os.path.join(BUILD, "compile_commands.json")) as f:
            commands = json.load(f)
        checked = 0
        for entry in commands:
            source = os.path.realpath(entry["file"])
            layer = os.path.relpath(source, os.path.join(SOURCE, "src")).split(os.sep)[0]
            if layer not in PLAIN_LAYERS or source in TCL_FACES:
                continue
            folders = include_folders(entry["command"])
            self.assertNotIn(TCL_HEADERS, folders, source)
            self.assertNotIn(os.path.join(SOURCE, "src"), folders, source)
            checked += 1
        sources = [p for layer in PLAIN_LAYERS
                   for p in glob.glob(os.path.join(SOURCE, "src", layer, "**", "*.cpp"),
                                      recursive=True)
                   if os.path.realpath(p) not in TCL_FACES]
        self.assertEqual(checked, len(sources))


# The archiver's stages from the bottom up; command stands beside io..update.
STAGES = ["report", "entry", "platform", "prompt", "io", "select", "data", "update"]


def stages_below(stage):
    """What a file of `stage` may include of the archiver: folders, and the run's record."""
    if stage == "command":
        return {"report", "entry", "platform", "prompt", "command", "run_state.h"}
    allowed = set(STAGES[:STAGES.index(stage) + 1])
    if stage not in ("report", "entry"):
        allowed.add("run_state.h")
    return allowed


def archiver_includes(path):
    with open(path, encoding="utf-8") as f:
        return re.findall(r'^#include "archiver/([^"]+)"', f.read(), re.MULTILINE)


class IncludesRunDownwardsInTheArchiver(unittest.TestCase):
    def test_each_stage_includes_only_the_stages_below_it(self):
        folder = os.path.join(SOURCE, "src", "archiver")
        for stage in STAGES + ["command"]:
            for path in glob.glob(os.path.join(folder, stage, "*.*")):
                for included in archiver_includes(path):
                    self.assertIn(included.split("/")[0], stages_below(stage),
                                  f"{path} includes archiver/{included}")

    def test_the_runs_record_includes_only_the_entry_and_the_report_state(self):
        included = archiver_includes(os.path.join(SOURCE, "src", "archiver", "run_state.h"))
        self.assertLessEqual(set(included), {"entry/entry.h", "report/report_state.h"})


class PlainLayersCallNoTclTkOrX11(unittest.TestCase):
    def test_libraries_leave_no_such_symbol_undefined(self):
        for layer in PLAIN_LAYERS:
            library = os.path.join(BUILD, f"libquillbox_{layer}.a")
            wanted = {s for s in symbols(library, undefined_only=True)
                      if TCL_OR_TK.match(s) or X11.match(s)}
            self.assertEqual(wanted, set(), library)


class ProgramsCarryOnlyTheirLayers(unittest.TestCase):
    def test_command_line_programs_have_no_tcl_tk_or_x11(self):
        for name in ("quillbox-zip", "quillbox-wrap"):
            found = {s for s in symbols(os.path.join(BUILD, name))
                     if TCL_OR_TK.match(s) or X11.match(s)}
            self.assertEqual(found, set(), name)

    def test_unit_tests_of_the_plain_layers_load_no_tk_or_x11(self):
        # The build's own list of test programs: a build folder may still hold
        # programs of tests that have since moved elsewhere.
        with open(os.path.join(BUILD, "CTestTestfile.cmake")) as f:
            registered = set(re.findall(r'/(unit_\w+_test)\[1\]_include\.cmake', f.read()))
        programs = [os.path.join(BUILD, name) for name in sorted(registered)
                    if any(name.startswith(f"unit_{layer}_") for layer in PLAIN_LAYERS)]
        self.assertGreater(len(programs), 20)
        for program in programs:
            self.assertNotIn("libX11", loaded_libraries(program), program)
            found = {s for s in symbols(program) if s.startswith("Tk_") or X11.match(s)}
            self.assertEqual(found, set(), program)

    def test_the_runtime_does_link_tk_and_x11(self):
        bare = os.path.join(BUILD, "bare", "quillbox-bare")
        found = symbols(bare)
        self.assertIn("Tk_Init", found)
        self.assertIn("libX11", loaded_libraries(bare))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
