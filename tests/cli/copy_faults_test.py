#!/usr/bin/env python3
"""Old entries copied into a new archive, by an update (`quillbox-zip a.zip new.txt`) and by a
copy (`quillbox-zip a.zip --out o.zip -U '*'`), from archives that Python's zipfile writes and
the test then damages in one place. A copy never makes an archive worse: where the data tells
which header describes it, the copy reads back whole (Python's zipfile and `unzip -t`); where
nothing does, the entry goes across as it stands; and input whose damage the copy cannot get
past fails the run with code 3 naming the entry, leaving the old archive as it was.

Usage: copy_faults_test.py BUILD_DIR
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

from python_archives import zipfile_bytes
import zlib

BUILD = None
TEXT = b"".join(b"line %04d of a text that deflates\n" % i for i in range(400))
SECOND = b"second member\n" * 50
WHEN = (2024, 5, 6, 7, 8, 10)


def archive_of(first_name="a.txt", method=zipfile.ZIP_DEFLATED, extra=b"", streamed=False):
    """Two members, the first named and stored as asked; with descriptors when streamed."""
    def add_members(archive):
        info = zipfile.ZipInfo(first_name, WHEN)
        info.extra = extra
        archive.writestr(info, TEXT, method)
        archive.writestr(zipfile.ZipInfo("b.txt", WHEN), SECOND, zipfile.ZIP_DEFLATED)
    return bytearray(zipfile_bytes(add_members, streamed))


def central_of(data, index=0):
    at = -1
    for _ in range(index + 1):
        at = data.find(b"PK\x01\x02", at + 1)
    return at


def put32(data, at, value):
    data[at:at + 4] = struct.pack("<I", value)


def get32(data, at):
    return struct.unpack("<I", data[at:at + 4])[0]


def unicode_path_name():
    """A name stored as "file_.txt" whose Unicode Path field says "file€.txt"."""
    utf8 = "file\u20ac.txt".encode()
    field = struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(b"file_.txt")) + utf8
    return archive_of("file_.txt", extra=field)


def central_size_too_large(method):
    data = archive_of(method=method)
    central = central_of(data)
    put32(data, central + 20, get32(data, central + 20) + 7)
    return data


def central_crc_wrong(method=zipfile.ZIP_DEFLATED, streamed=False):
    data = archive_of(method=method, streamed=streamed)
    put32(data, central_of(data) + 16, 0x12345678)
    return data


def local_crc_wrong():
    data = archive_of()
    put32(data, 14, 0x12345678)
    return data


def descriptors_without_signature():
    """Streamed members whose data descriptors lack their optional signature: the records
    are moved up by four bytes each, and the offsets with them."""
    data = archive_of(streamed=True)
    end = data.rfind(b"PK\x05\x06")
    directory = get32(data, end + 16)
    out, central, removed = bytearray(), bytearray(), 0
    at, local = 0, 0
    while data.startswith(b"PK\x01\x02", directory + at):
        header = bytearray(data[directory + at:directory + at + 46])
        lengths = struct.unpack("<HHH", header[28:34])
        record = data[directory + at:directory + at + 46 + sum(lengths)]
        offset = get32(header, 42)
        names = struct.unpack("<HH", data[offset + 26:offset + 30])
        descriptor = offset + 30 + sum(names) + get32(header, 20)
        assert data[descriptor:descriptor + 4] == b"PK\x07\x08"
        out += data[local:descriptor]
        local = descriptor + 4
        record = bytearray(record)
        put32(record, 42, offset - removed)
        central += record
        removed += 4
        at += len(record)
    out += data[local:directory]
    tail = bytearray(data[end:])
    put32(tail, 16, directory - removed)
    return out + central + tail


def broken_local_extra_block():
    """The first local header's extra field ends in a block that claims 200 bytes."""
    data = archive_of(extra=struct.pack("<HH", 0xCAFE, 4) + b"abcd")
    data[30 + 5 + 2:30 + 5 + 4] = struct.pack("<H", 200)
    return data


class CopyFaultsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quillbox-copy-")
        self.folder = self.work.name
        with open(self.path("new.txt"), "wb") as f:
            f.write(b"a new file\n")

    def tearDown(self):
        self.work.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def run_zip(self, words, locale="C.UTF-8"):
        env = dict(os.environ, LANG=locale, LC_ALL=locale)
        done = subprocess.run([os.path.join(BUILD, "quillbox-zip")] + words, cwd=self.folder,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=60)
        return done.returncode, done.stdout.decode(errors="replace")

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def python_members(self, name):
        """Each member Python reads whole: name -> contents (unreadable ones left out)."""
        members = {}
        with zipfile.ZipFile(self.path(name)) as archive:
            for info in archive.infolist():
                try:
                    members[info.filename] = archive.read(info)
                except (zipfile.BadZipFile, OSError, NotImplementedError):
                    pass
        return members

    def unzip_errors(self, name):
        done = subprocess.run(["unzip", "-t", name], cwd=self.folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        text = done.stdout.decode(errors="replace")
        return done.returncode, text

    def copies(self, data, options=()):
        """Updates and copies `data`; yields (what, code, messages, output name)."""
        self.write("update.zip", data)
        code, text = self.run_zip(list(options) + ["update.zip", "new.txt"])
        yield "update", code, text, "update.zip"
        self.write("source.zip", data)
        code, text = self.run_zip(list(options) + ["source.zip", "--out", "copy.zip", "-U", "*"])
        yield "copy", code, text, "copy.zip"

    def assert_read_back_whole(self, data, context):
        """Updates and copies `data`: each new archive holds both members whole, for Python's
        zipfile and for `unzip -t`, whatever either made of the damaged one. Returns the
        messages of the runs."""
        texts = []
        for what, code, text, out in self.copies(data):
            where = "%s, %s: %s" % (context, what, text)
            self.assertEqual(code, 0, where)
            after = self.python_members(out)
            self.assertEqual(after.get(self.first_name(out)), TEXT, where)
            self.assertEqual(after.get("b.txt"), SECOND, where)
            unzip_after, unzip_text = self.unzip_errors(out)
            self.assertEqual(unzip_after, 0, where + unzip_text)
            texts.append(text)
        return texts

    def first_name(self, name):
        with zipfile.ZipFile(self.path(name)) as archive:
            return archive.infolist()[0].filename

    def test_copies_read_back_as_well_as_the_original(self):
        cases = [
            # what, damaged archive, texts each run gives, texts it must not give
            ("Unicode Path name beside a plain stored name", unicode_path_name(), [], []),
            ("central size larger than the stored data", central_size_too_large(
                zipfile.ZIP_STORED), ["Local Entry sizes do not match CD: a.txt",
                                     "copy takes the local header's CRC and sizes"], []),
            ("central size larger than the deflated data", central_size_too_large(
                zipfile.ZIP_DEFLATED), ["copy takes the local header's CRC and sizes"], []),
            ("central CRC wrong", central_crc_wrong(),
             ["Local Entry CRC does not match CD: a.txt",
              "copy takes the local header's CRC and sizes"], []),
            ("local CRC wrong", local_crc_wrong(),
             ["copy takes the central directory's CRC and sizes"], []),
            ("central CRC wrong, data descriptors", central_crc_wrong(streamed=True),
             ["copy takes the data descriptor's CRC and sizes"], ["Local Entry CRC"]),
            ("data descriptors with zeros in the local headers", archive_of(streamed=True), [],
             ["does not match", "disagree"]),
            ("data descriptors without their signature", descriptors_without_signature(), [],
             ["does not match", "disagree"]),
            ("a local extra block running past its field", broken_local_extra_block(),
             ["extra field block runs past the end of its field, rest dropped: a.txt"], []),
        ]
        for what, data, expected, unexpected in cases:
            for text in self.assert_read_back_whole(bytes(data), what):
                for part in expected:
                    self.assertIn(part, text, what)
                for part in unexpected:
                    self.assertNotIn(part, text, what)

    def test_a_copied_name_is_the_same_in_both_headers(self):
        for locale in ("C.UTF-8", "C"):
            self.write("source.zip", bytes(unicode_path_name()))
            code, text = self.run_zip(["source.zip", "--out", "copy.zip", "-U", "*"], locale)
            self.assertEqual(code, 0, text)
            copy = self.read("copy.zip")
            local_name = copy[30:30 + struct.unpack("<H", copy[26:28])[0]]
            central = central_of(copy)
            central_name = copy[central + 46:central + 46 + struct.unpack(
                "<H", copy[central + 28:central + 30])[0]]
            self.assertEqual(local_name, central_name, locale)
            self.assertEqual(copy[7] & 0x08, copy[central + 9] & 0x08, locale)  # bit 11 alike

    def test_headers_that_no_reading_can_settle(self):
        # bzip2 data is not read by the copy: which CRC is right cannot be told.
        data = central_crc_wrong(zipfile.ZIP_BZIP2)
        local_crc = get32(data, 14)
        raw = bytes(data[30 + 5:30 + 5 + get32(data, central_of(data) + 20)])
        for what, code, text, out in self.copies(data):
            self.assertEqual(code, 0, text)
            self.assertIn("headers disagree, entry copied as it stands", text, what)
            copy = self.read(out)
            central = central_of(copy)
            self.assertEqual(get32(copy, 14), local_crc, what)
            self.assertEqual(get32(copy, central + 16), 0x12345678, what)
            self.assertEqual(copy[30 + 5:30 + 5 + len(raw)], raw, what)
        # -F takes the local header's, and the copy reads back whole.
        self.write("source.zip", data)
        code, text = self.run_zip(["-F", "source.zip", "--out", "fixed.zip"])
        self.assertEqual(code, 0, text)
        self.assertIn("-F: copy takes the local header's CRC and sizes: a.txt", text)
        self.assertEqual(self.python_members("fixed.zip"), {"a.txt": TEXT, "b.txt": SECOND})

    def test_damaged_offsets_and_sizes_fail_as_damaged_input(self):
        single = io.BytesIO()
        with zipfile.ZipFile(single, "w") as archive:
            archive.writestr(zipfile.ZipInfo("a.txt", WHEN), TEXT, zipfile.ZIP_STORED)
        single = bytearray(single.getvalue())
        central = central_of(single)
        end = single.rfind(b"PK\x05\x06")

        past_end = bytearray(single)
        put32(past_end, central + 42, 0x7FFFFF00)
        # A Zip64 field giving an offset beyond any signed file position.
        huge = bytearray(single)
        put32(huge, central + 42, 0xFFFFFFFF)
        huge[central + 30:central + 32] = struct.pack("<H", 12)
        huge[central + 46 + 5:central + 46 + 5] = struct.pack("<HHQ", 1, 8, 2 ** 63 + 5)
        put32(huge, end + 12 + 12, get32(huge, end + 12 + 12) + 12)
        # Both headers give a size that runs past the end of the file.
        long_data = bytearray(single)
        for at in (18, central + 20):
            put32(long_data, at, 0x00FFFFFF)
        put32(long_data, 22, 0x00FFFFFF)
        put32(long_data, central + 24, 0x00FFFFFF)
        # A central directory recorded further on than it is: -A and -F move every offset
        # back past the start of the file.
        moved = bytearray(archive_of())
        end_moved = moved.rfind(b"PK\x05\x06")
        put32(moved, end_moved + 16, get32(moved, end_moved + 16) + 5000)

        # The same Zip64 offset on the second of two entries: the first one gives the prefix.
        later = archive_of()
        second = central_of(later, 1)
        put32(later, second + 42, 0xFFFFFFFF)
        later[second + 30:second + 32] = struct.pack("<H", 12)
        later[second + 46 + 5:second + 46 + 5] = struct.pack("<HHQ", 1, 8, 2 ** 63 + 5)
        end_later = later.rfind(b"PK\x05\x06")
        put32(later, end_later + 12, get32(later, end_later + 12) + 12)

        cases = [
            ("offset past the end", past_end, [], "local header offset past the end of the archive: a.txt"),
            ("Zip64 offset past any file", huge, [], "local header offset past the end of the archive: a.txt"),
            ("Zip64 offset of a later entry", later, [], "Did not find entry for b.txt"),
            ("size past the end", long_data, [],
             "entry data runs past the end of the archive: a.txt"),
            ("-A on offsets before the start", moved, ["-A"],
             "local header offset past the end of the archive: a.txt"),
        ]
        for what, data, options, warning in cases:
            data = bytes(data)
            self.write("damaged.zip", data)
            code, text = self.run_zip(options + ["damaged.zip"] + ([] if options else ["new.txt"]))
            self.assertEqual(code, 3, what + ": " + text)
            self.assertIn(warning, text, what)
            name = warning.split()[-1]
            self.assertIn("zip error: Zip file structure invalid (was copying %s)" % name, text,
                          what)
            self.assertEqual(self.read("damaged.zip"), data, what)
        # -F drops the entry it cannot find and keeps the other: a partial repair.
        self.write("damaged.zip", bytes(later))
        code, text = self.run_zip(["-F", "damaged.zip", "--out", "fixed.zip"])
        self.assertEqual(code, 3, text)
        self.assertIn("bad - skipping: b.txt", text)
        self.assertEqual(self.python_members("fixed.zip"), {"a.txt": TEXT})
        self.write("damaged.zip", bytes(moved))
        code, text = self.run_zip(["-F", "damaged.zip", "--out", "fixed.zip"])
        self.assertEqual(code, 3, text)
        self.assertNotIn("Internal logic error", text)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
