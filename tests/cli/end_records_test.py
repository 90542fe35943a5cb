#!/usr/bin/env python3
"""Archives whose end records mislead a reader, made by the test with Python's zipfile and
patched bytes: a Zip64 end record that disagrees with the end record's entry count, and
another archive inside the archive's comment. quillbox-zip lists their member, and an update
keeps it, with the bytes Python's zipfile read before and a CRC that `unzip -t` accepts (both
check the updated archive with its comment taken off, since they would take the archive inside
the comment for the archive).

Usage: end_records_test.py BUILD_DIR
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = None
KEPT = b"kept contents " * 200


def archive(zip64, comment=b"", contents=KEPT):
    """One deflated member; with Zip64 end records when zip64 (Python writes them past its
    limit of entries, which the test lowers)."""
    out = io.BytesIO()
    saved = zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP_FILECOUNT_LIMIT = 0 if zip64 else saved
    try:
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("kept.txt", contents)
            z.comment = comment
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = saved
    return out.getvalue()


def without_comment(data, comment):
    """The archive with its comment taken off, which other readers would take for the
    archive when it is one."""
    if not comment:
        return data
    assert data.endswith(comment)
    data = data[:-len(comment)]
    return data[:-2] + b"\0\0"


def end_counts_none(data):
    end = data.rfind(b"PK\x05\x06")
    return data[:end + 8] + struct.pack("<HH", 0, 0) + data[end + 12:]


class EndRecordsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quillbox-end-records-")
        self.folder = self.work.name
        with open(os.path.join(self.folder, "new.txt"), "wb") as f:
            f.write(b"a new file\n")

    def tearDown(self):
        self.work.cleanup()

    def run_zip(self, words):
        done = subprocess.run([os.path.join(BUILD, "quillbox-zip")] + words, cwd=self.folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return done.returncode, done.stdout.decode(errors="replace")

    def test_an_update_keeps_the_member_the_end_records_describe(self):
        inner = archive(False, contents=b"other contents " * 180)
        cases = {
            "end record counting no entry": (end_counts_none(archive(True)), b"",
                                             "Zip64 EOCDR and EOCDR disagree"),
            "Zip64 archive with an archive in its comment": (archive(True, inner), inner, None),
            "archive with an archive in its comment": (archive(False, inner), inner, None),
        }
        for what, (data, comment, warning) in cases.items():
            with self.subTest(what):
                path = os.path.join(self.folder, "a.zip")
                with open(path, "wb") as f:
                    f.write(data)
                code, text = self.run_zip(["-sf", "a.zip"])
                self.assertEqual(code, 0, text)
                self.assertIn("  kept.txt\n", text)
                self.assertIn("Total 1 entries", text)
                code, text = self.run_zip(["a.zip", "new.txt"])
                self.assertEqual(code, 0, text)
                self.assertNotIn("does not match", text)
                if warning:
                    self.assertIn(warning, text)
                with open(path, "rb") as f:
                    updated = f.read()
                checked = os.path.join(self.folder, "checked.zip")
                with open(checked, "wb") as f:
                    f.write(without_comment(updated, comment))
                with zipfile.ZipFile(checked) as z:
                    self.assertEqual(sorted(z.namelist()), ["kept.txt", "new.txt"])
                    self.assertEqual(z.read("kept.txt"), KEPT)
                    self.assertIsNone(z.testzip())
                tested = subprocess.run(["unzip", "-tq", checked], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
                self.assertEqual(tested.returncode, 0, tested.stdout)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
