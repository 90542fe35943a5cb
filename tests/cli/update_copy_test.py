#!/usr/bin/env python3
"""An update copies the entries it keeps in runs of consecutive ones, through the kernel, and
writes the same archive byte for byte as copying them one by one does (global dots, -dg, make
every copy go entry by entry). Archives from our archiver, Python's zipfile (with and without
data descriptors and Unicode Path fields) and 7-Zip, behind a program prefix and not, with an
entry changed, an entry deleted, and a file added; each result is read back by Python's
zipfile and `unzip -t`. A failed update leaves the old archive byte for byte.

Usage: update_copy_test.py BUILD_DIR
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

from python_archives import zipfile_bytes
import zlib

BUILD = None
# Files large enough to go through the kernel (64 KiB and more) and small ones between them.
FILES = {
    "big/noise.bin": bytes((i * 7919 + (i >> 5) * 131) & 0xFF for i in range(200000)),
    "small/one.txt": b"one\n" * 40,
    "small/two.txt": b"two\n" * 900,
    "text/long.txt": b"".join(b"line %06d of a long text\n" % i for i in range(9000)),
    "small/three.txt": b"three\n",
    "small/empty.txt": b"",
    "text/changed.txt": b"before the change\n" * 100,
}
WHEN = (2024, 5, 6, 7, 8, 10)


def python_archive(streamed=False, unicode_paths=False):
    def add_members(archive):
        for name, content in FILES.items():
            info = zipfile.ZipInfo(name, WHEN)
            if unicode_paths and name.startswith("small/"):
                utf8 = name.replace(".txt", "\u20ac.txt").encode()
                info.extra = struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1,
                                         zlib.crc32(name.encode())) + utf8
            method = zipfile.ZIP_STORED if name.endswith(".bin") else zipfile.ZIP_DEFLATED
            archive.writestr(info, content, method)
    return zipfile_bytes(add_members, streamed)


class UpdateCopyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="quillbox-update-copy-")
        cls.tree = os.path.join(cls.scratch.name, "tree")
        for name, content in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(cls.tree, name)), exist_ok=True)
            with open(os.path.join(cls.tree, name), "wb") as f:
                f.write(content)
            os.utime(os.path.join(cls.tree, name), (1715000000, 1715000000))  # May 2024
        cls.sources = {"python": python_archive(), "python-descriptors": python_archive(True),
                       "python-unicode": python_archive(unicode_paths=True)}
        names = list(FILES)
        for tool, command in (("quillbox", [cls.zip_program(), "-q", "{out}"] + names),
                              ("7zz", ["7zz", "a", "-tzip", "-bd", "-bso0", "{out}"] + names)):
            out = os.path.join(cls.scratch.name, tool + ".zip")
            subprocess.run([w.replace("{out}", out) for w in command], cwd=cls.tree, check=True)
            with open(out, "rb") as f:
                cls.sources[tool] = f.read()
        # A program in front of the archive, its offsets counted from the start of the file.
        prefixed = os.path.join(cls.scratch.name, "prefixed.zip")
        with open(prefixed, "wb") as f:
            f.write(b"#!/bin/sh\necho a program\nexit 0\n" + b"\0" * 3000 + cls.sources["python"])
        subprocess.run([cls.zip_program(), "-q", "-A", prefixed], check=True)
        with open(prefixed, "rb") as f:
            cls.sources["program-prefix"] = f.read()
        with open(os.path.join(cls.tree, "text/changed.txt"), "wb") as f:
            f.write(b"after the change\n" * 120)
        with open(os.path.join(cls.tree, "added.txt"), "wb") as f:
            f.write(b"a file added\n")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @staticmethod
    def zip_program():
        return os.path.join(BUILD, "quillbox-zip")

    def run_zip(self, words):
        done = subprocess.run([self.zip_program()] + words, cwd=self.tree,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return done.returncode, done.stdout.decode(errors="replace")

    def updated(self, data, words, name):
        path = os.path.join(self.scratch.name, name)
        with open(path, "wb") as f:
            f.write(data)
        code, text = self.run_zip(words[:-1] + [path] + words[-1:])
        with open(path, "rb") as f:
            return code, text, f.read()

    def test_runs_of_entries_copy_as_entry_by_entry(self):
        # -X: a file read by the first run has a new access time in the second.
        actions = {
            "a file changed": ["-X", "-u", "text/changed.txt"],
            "an entry deleted": ["-d", "small/two.txt"],
            "a file added": ["-X", "added.txt"],
        }
        for source, data in self.sources.items():
            for what, words in actions.items():
                context = "%s, %s" % (source, what)
                code, text, in_runs = self.updated(data, ["-q"] + words, "runs.zip")
                self.assertEqual(code, 0, context + ": " + text)
                code, dotted, one_by_one = self.updated(data, ["-dg"] + words, "one.zip")
                self.assertEqual(code, 0, context + ": " + dotted)
                self.assertEqual(in_runs, one_by_one, context)
                with open(os.path.join(self.scratch.name, "check.zip"), "wb") as f:
                    f.write(in_runs)
                with zipfile.ZipFile(io.BytesIO(in_runs)) as archive:
                    self.assertIsNone(archive.testzip(), context)
                    for info in archive.infolist():
                        if info.filename in FILES and info.filename != "text/changed.txt":
                            self.assertEqual(archive.read(info), FILES[info.filename], context)
                unzip = subprocess.run(["unzip", "-tq", "check.zip"], cwd=self.scratch.name,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(unzip.returncode, 0, context + unzip.stdout.decode())

    def test_a_failed_update_leaves_the_old_archive(self):
        # The entry after a run that goes together cannot be copied: its local header is gone.
        data = bytearray(self.sources["python"])
        with zipfile.ZipFile(io.BytesIO(bytes(data))) as archive:
            last = archive.infolist()[-2]
        data[last.header_offset:last.header_offset + 4] = b"PX\x03\x04"
        code, text, after = self.updated(bytes(data), ["-X", "added.txt"], "failed.zip")
        self.assertEqual(code, 3, text)
        self.assertIn("was copying " + last.filename, text)
        self.assertEqual(after, bytes(data))
        leftovers = [n for n in os.listdir(self.scratch.name) if n.startswith("zi")]
        self.assertEqual(leftovers, [])

    def test_a_zip64_field_added_by_a_copy_into_splits_is_found_where_it_went(self):
        # -fz gives each copied header a Zip64 field its old header lacked. The first entry
        # leaves room in the first split for the second header as it was, not as it is written,
        # so that header starts the next split; the central directory must point there.
        first = bytes(range(256)) * 256
        first = first[:65536 - 4 - (30 + 9 + 20) - (30 + 9) - 10]

        def add_members(archive):
            archive.writestr(zipfile.ZipInfo("first.bin", WHEN), first, zipfile.ZIP_STORED)
            archive.writestr(zipfile.ZipInfo("small.bin", WHEN), b"small", zipfile.ZIP_STORED)
        source = os.path.join(self.scratch.name, "unsplit.zip")
        with open(source, "wb") as f:
            f.write(zipfile_bytes(add_members, False))
        split = os.path.join(self.scratch.name, "split.zip")
        joined = os.path.join(self.scratch.name, "joined.zip")
        code, text = self.run_zip(["-q", "-fz", "-s", "64k", source, "--out", split])
        self.assertEqual(code, 0, text)
        self.assertTrue(os.path.exists(split[:-3] + "z01"), "the copy was not split")
        code, text = self.run_zip(["-q", "-s", "0", split, "--out", joined])
        self.assertEqual(code, 0, text)
        with zipfile.ZipFile(joined) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.read("first.bin"), first)
            self.assertEqual(archive.read("small.bin"), b"small")


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
