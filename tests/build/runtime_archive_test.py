#!/usr/bin/env python3
"""The runtime's archive as the build makes it, read by Python's zipfile: its layout, and the
same bytes again when the archive step runs a second time under another time zone, umask and
staging folder.

usage: runtime_archive_test.py SOURCE BUILD
"""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE, BUILD = sys.argv[1], sys.argv[2]
RUNTIME = os.path.join(BUILD, "quillbox")
BARE = os.path.join(BUILD, "bare", "quillbox-bare")


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise KeyError(name)


def is_script(name):
    return name.endswith((".tcl", ".tm")) or name.rsplit("/", 1)[-1] == "tclIndex"


class RuntimeArchiveLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.archive = zipfile.ZipFile(RUNTIME)
        cls.members = cls.archive.infolist()

    def test_offsets_count_from_the_start_of_the_file_and_no_comment(self):
        self.assertEqual(self.archive.comment, b"")
        with open(RUNTIME, "rb") as f:
            f.seek(os.path.getsize(BARE))
            self.assertEqual(f.read(4), b"PK\x03\x04")
        with open(RUNTIME, "rb") as runtime, open(BARE, "rb") as bare:
            self.assertEqual(runtime.read(os.path.getsize(BARE)), bare.read())
        # zipfile reports offsets corrected by any difference to where the records really are.
        self.assertEqual(self.members[0].header_offset, os.path.getsize(BARE))
        self.assertIsNone(self.archive.testzip())

    def test_scripts_stored_the_rest_deflated_every_folder_an_entry(self):
        names = {m.filename for m in self.members}
        for required in ("init_modules.tcl", "quillboxCmds.tcl", "spritz.tcl",
                         "tcl8.6/init.tcl", "tcl8.6/encoding/", "tk8.6/ttk/ttk.tcl"):
            self.assertIn(required, names)
        for member in self.members:
            name = member.filename
            if name.endswith("/"):
                self.assertEqual(member.file_size, 0, name)
            else:
                parent = name.rsplit("/", 1)[0] + "/" if "/" in name else None
                if parent:
                    self.assertIn(parent, names, name)
                expected = zipfile.ZIP_STORED if is_script(name) else zipfile.ZIP_DEFLATED
                self.assertEqual(member.compress_type, expected, name)

    def test_packed_files_carry_their_edits(self):
        tm = self.archive.read("tcl8.6/tm.tcl")
        self.assertNotIn(b"/usr/share/tcltk", tm)
        self.assertIn(b"::tk::ConsoleBuildOnDemand", self.archive.read("tk8.6/console.tcl"))

    def test_one_fixed_time_and_no_unix_fields(self):
        self.assertEqual({m.date_time for m in self.members}, {(2020, 1, 1, 0, 0, 0)})
        self.assertEqual({m.extra for m in self.members}, {b""})


class RuntimeArchiveReproducible(unittest.TestCase):
    def test_second_run_gives_the_same_bytes(self):
        scripts = sorted(os.path.join(SOURCE, "scripts", n)
                         for n in os.listdir(os.path.join(SOURCE, "scripts")) if n.endswith(".tcl"))
        with tempfile.TemporaryDirectory() as scratch:
            again = os.path.join(scratch, "quillbox")
            # Chatham Islands rules, written out so that no tzdata is needed.
            env = dict(os.environ, TZ="<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45")
            env.pop("SOURCE_DATE_EPOCH", None)
            subprocess.run(
                ["sh", "-c", 'umask 077 && exec "$@"', "sh",
                 os.path.join(BUILD, "tools", "make-runtime"), BARE,
                 os.path.join(BUILD, "quillbox-zip"), again, os.path.join(scratch, "staging"),
                 cache_value("QUILLBOX_TCL_SCRIPTS"), cache_value("QUILLBOX_TK_SCRIPTS"),
                 os.path.join(SOURCE, "cmake", "packed_edits", "list")]
                + scripts, check=True, env=env)
            with open(RUNTIME, "rb") as a, open(again, "rb") as b:
                self.assertTrue(a.read() == b.read(), "the second run gave other bytes")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
