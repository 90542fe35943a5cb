#!/usr/bin/env python3
"""Archives whose end records mislead a reader, made by the test with Python's zipfile and
patched bytes: a Zip64 end record that disagrees with the end record's entry count, and
another archive inside the archive's comment. quillbox-zip lists their member, and an update
keeps it, with the bytes Python's zipfile read before and a CRC that `unzip -t` accepts (both
check the updated archive with its comment taken off, since they would take the archive inside
the comment for the archive). Archives in one file that other readers read whole, with odd disk
numbers, bytes after the end record or data in front that the offsets do not count, list,
update and copy into archives that are no worse.

Usage: end_records_test.py BUILD_DIR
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
import zlib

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


def zero_crc(size):
    """The CRC-32 of `size` zero bytes, a block at a time."""
    block = bytes(1 << 24)
    crc = 0
    while size:
        part = min(size, len(block))
        crc = zlib.crc32(block[:part], crc)
        size -= part
    return crc


def end_counts_none(data):
    end = data.rfind(b"PK\x05\x06")
    return data[:end + 8] + struct.pack("<HH", 0, 0) + data[end + 12:]


def patched(data, record, offset, value, size=2):
    """`data` with the little-endian field at `offset` in its last `record` set to `value`."""
    at = data.rfind(record) + offset
    return data[:at] + value.to_bytes(size, "little") + data[at + size:]


def first_central_disk(data, disk):
    """`data` with its first central header's disk number set to `disk`."""
    at = data.find(b"PK\x01\x02") + 34
    return data[:at] + struct.pack("<H", disk) + data[at + 2:]


def readers_accept():
    """Archives in one file that Python's zipfile and unzip read whole, with odd disk numbers,
    bytes around the end record or data in front that the offsets do not count."""
    end, locator, zip64 = b"PK\x05\x06", b"PK\x06\x07", b"PK\x06\x06"
    plain, with_zip64 = archive(False), archive(True)
    return {
        "end record on disk 1": patched(plain, end, 4, 1),
        "end record and directory on disk 1": patched(patched(plain, end, 4, 1), end, 6, 1),
        "end record on disk 0xFFFF": patched(plain, end, 4, 0xFFFF),
        "directory on disk 1 of one": patched(plain, end, 6, 1),
        "Zip64 archive, end record on disk 1": patched(with_zip64, end, 4, 1),
        "Zip64 locator counting no disk": patched(with_zip64, locator, 16, 0, 4),
        "Zip64 record, directory on disk 1": patched(with_zip64, zip64, 20, 1, 4),
        "central header on disk 1": first_central_disk(plain, 1),
        "bytes after the end record": plain + b"trailing bytes",
        "comment length past the end": patched(plain, end, 20, 40),
        "comment length short of the end": plain + b"xy",
        "data in front, offsets not counting it": b"a program in front" + plain,
    }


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

    def test_archives_other_readers_accept_list_update_and_copy_without_getting_worse(self):
        for what, data in readers_accept().items():
            with self.subTest(what):
                path = os.path.join(self.folder, "a.zip")
                with open(path, "wb") as f:
                    f.write(data)
                with zipfile.ZipFile(path) as z:  # the fixture is one Python reads
                    self.assertEqual(z.read("kept.txt"), KEPT)
                code, text = self.run_zip(["-sf", "a.zip"])
                self.assertEqual((code, "Total 1 entries" in text), (0, True), text)
                code, text = self.run_zip(["-U", "a.zip", "kept.txt", "--out", "copy.zip"])
                self.assertEqual(code, 0, text)
                code, text = self.run_zip(["a.zip", "new.txt"])
                self.assertEqual(code, 0, text)
                for name, members in (("a.zip", ["kept.txt", "new.txt"]),
                                      ("copy.zip", ["kept.txt"])):
                    written = os.path.join(self.folder, name)
                    with zipfile.ZipFile(written) as z:
                        self.assertEqual(sorted(z.namelist()), members)
                        self.assertEqual(z.read("kept.txt"), KEPT)
                        self.assertIsNone(z.testzip())
                    tested = subprocess.run(["unzip", "-tq", written], stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT)
                    # unzip warns (code 1) of bytes its offsets do not count: none may be left.
                    self.assertEqual(tested.returncode, 0, tested.stdout)
                os.remove(os.path.join(self.folder, "copy.zip"))

    def test_an_archive_with_the_longest_comment_lists_and_updates(self):
        comment = bytes(range(32, 127)) * 689 + b"x" * 80  # 65,535 bytes
        self.assertEqual(len(comment), 0xFFFF)
        path = os.path.join(self.folder, "a.zip")
        with open(path, "wb") as f:
            f.write(archive(False, comment))
        code, text = self.run_zip(["-sf", "a.zip"])
        self.assertEqual((code, "Total 1 entries" in text), (0, True), text)
        code, text = self.run_zip(["a.zip", "new.txt"])
        self.assertEqual(code, 0, text)
        with zipfile.ZipFile(path) as z:
            self.assertEqual(z.comment, comment)
            self.assertEqual(z.read("kept.txt"), KEPT)
            self.assertEqual(sorted(z.namelist()), ["kept.txt", "new.txt"])

    def test_a_member_of_exactly_the_escape_size_gets_its_zip64_fields(self):
        # A stored sparse file of 4,294,967,295 bytes: the 32-bit fields must hold the escape
        # and the Zip64 fields the size, in the local and the central header.
        size = 0xFFFFFFFF
        scratch = tempfile.TemporaryDirectory(prefix="quillbox-escape-size-", dir=BUILD)
        self.addCleanup(scratch.cleanup)
        if shutil.disk_usage(scratch.name).free < size + (1 << 30):
            self.skipTest("not enough free space for a 4 GiB archive")
        with open(os.path.join(scratch.name, "edge.bin"), "wb") as f:
            f.truncate(size)
        done = subprocess.run([os.path.join(BUILD, "quillbox-zip"), "-q", "-0", "-X",
                               "edge.zip", "edge.bin"], cwd=scratch.name,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
        self.assertEqual(done.returncode, 0, done.stdout)
        archive_path = os.path.join(scratch.name, "edge.zip")
        with open(archive_path, "rb") as f:
            local = f.read(30 + 8 + 20)
        self.assertEqual(struct.unpack("<II", local[18:26]), (size, size))
        name_length, extra_length = struct.unpack("<HH", local[26:30])
        extra = local[30 + name_length:30 + name_length + extra_length]
        self.assertEqual(struct.unpack("<HHQQ", extra[:20]), (1, 16, size, size))
        with zipfile.ZipFile(archive_path) as z:
            info = z.getinfo("edge.bin")
            self.assertEqual((info.file_size, info.compress_size), (size, size))
            self.assertEqual(info.CRC, zero_crc(size))
        listed = subprocess.run(["unzip", "-l", archive_path], stdout=subprocess.PIPE)
        self.assertEqual(listed.returncode, 0)
        self.assertIn(b"4294967295", listed.stdout)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
