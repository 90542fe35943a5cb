#!/usr/bin/env python3
"""Damaged archives, made by the test from good ones (ours, Python's zipfile's, 7-Zip's), go
through -FF (and -F where it applies). For each damage: which entries come back (every entry
whose local header and data are whole), that Python's zipfile reads their contents back and
`unzip -t` passes the salvaged archive, what the run says and its exit code.

Usage: salvage_test.py BUILD_DIR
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
# Contents that deflate well, that do not, and that hold a false descriptor signature
# (PK 07 08) where a 16 KiB block of the descriptor search ends.
TEXT = b"".join(b"line %04d of a text that deflates\n" % i for i in range(400))
NOISE = bytes((i * 7919 + (i >> 3) * 31) & 0xFF for i in range(20000))
FALSE_SIGNATURES = b"".join([b"x" * 16382, b"PK\x07\x08", b"y" * 30, b"PK\x07\x08" + b"\0" * 12,
                             b"z" * 100])
FILES = {"top.txt": TEXT, "dir/noise.bin": NOISE, "dir/sub/false.dat": FALSE_SIGNATURES,
         "empty.txt": b""}


class Member:
    """Where an entry's records lie in an archive."""

    def __init__(self, info, data):
        self.name = info.filename
        self.start = info.header_offset
        name_length, extra_length = struct.unpack("<HH", data[self.start + 26:self.start + 30])
        self.data_start = self.start + 30 + name_length + extra_length
        self.end = self.data_start + info.compress_size
        if info.flag_bits & 0x08:  # a signed descriptor of 32-bit sizes follows the data
            self.end += 16


def layout(data):
    """The members (in archive order), the central directory's start and the end record's."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        members = sorted((Member(info, data) for info in archive.infolist()),
                         key=lambda m: m.start)
        central = archive.start_dir
    return members, central, data.rfind(b"PK\x05\x06")


def python_archive(unseekable=False):
    def add_members(archive):
        for name, content in FILES.items():
            method = zipfile.ZIP_STORED if name.endswith(".dat") else zipfile.ZIP_DEFLATED
            archive.writestr(zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10)), content, method)
    return zipfile_bytes(add_members, streamed=unseekable)


class SalvageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="quillbox-salvage-")
        tree = os.path.join(cls.scratch.name, "tree")
        for name, content in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.write(content)
        cls.tree = tree
        names = list(FILES)
        cls.sources = {"python": python_archive(), "python-descriptors": python_archive(True)}
        for tool, command in (("quillbox", [cls.zip_program(), "-q", "{out}"] + names),
                              ("7zz", ["7zz", "a", "-tzip", "-bd", "-bso0", "{out}"] + names)):
            out = os.path.join(cls.scratch.name, tool + ".zip")
            subprocess.run([w.replace("{out}", out) for w in command], cwd=tree, check=True)
            with open(out, "rb") as f:
                cls.sources[tool] = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @staticmethod
    def zip_program():
        return os.path.join(BUILD, "quillbox-zip")

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quillbox-salvage-run-")
        self.folder = self.work.name

    def tearDown(self):
        self.work.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def run_zip(self, words, answers=b""):
        done = subprocess.run([self.zip_program()] + words, cwd=self.folder, input=answers,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return done.returncode, done.stdout.decode(errors="replace")

    def salvage(self, damaged, option="-FF", answers=b"", extra=()):
        """Runs the repair on `damaged`; returns code, messages and the repaired bytes."""
        with open(self.path("damaged.zip"), "wb") as f:
            f.write(damaged)
        if os.path.exists(self.path("saved.zip")):
            os.remove(self.path("saved.zip"))
        code, text = self.run_zip([option] + list(extra) + ["damaged.zip", "--out", "saved.zip"],
                                  answers)
        saved = None
        if os.path.exists(self.path("saved.zip")):
            with open(self.path("saved.zip"), "rb") as f:
                saved = f.read()
        return code, text, saved

    def check_readable(self, saved, names, context):
        """The repaired archive holds exactly `names`, with their original contents, passes
        unzip -t and ends with its end record."""
        with zipfile.ZipFile(io.BytesIO(saved)) as archive:
            self.assertEqual(sorted(archive.namelist()), sorted(names), context)
            self.assertIsNone(archive.testzip(), context)
            for info in archive.infolist():
                self.assertEqual(archive.read(info), FILES[info.filename], context)
                self.assertEqual(info.CRC, zlib.crc32(FILES[info.filename]), context)
                self.assertEqual(info.file_size, len(FILES[info.filename]), context)
            comment = archive.comment
        self.assertEqual(saved.rfind(b"PK\x05\x06") + 22 + len(comment), len(saved), context)
        with open(self.path("check.zip"), "wb") as f:
            f.write(saved)
        unzip = subprocess.run(["unzip", "-tq", "check.zip"], cwd=self.folder,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(unzip.returncode, 0, context + unzip.stdout.decode(errors="replace"))

    def test_cut_at_every_record_boundary_and_inside_data(self):
        for source, data in self.sources.items():
            members, central, end = layout(data)
            cuts = {central, central + 10, end, len(data) - 1}
            for member in members:
                cuts |= {member.start, member.start + 20, member.data_start, member.end,
                         (member.data_start + member.end) // 2}
            for cut in sorted(cuts):
                whole = [m.name for m in members if m.end <= cut]
                context = "%s cut at %d of %d: " % (source, cut, len(data))
                code, text, saved = self.salvage(data[:cut])
                if not whole:
                    self.assertEqual(code, 13, context + text)
                    self.assertIsNone(saved, context)
                    continue
                # A member whose header is whole but not its data makes the repair partial.
                lost = [m for m in members if m.data_start <= cut < m.end]
                self.assertEqual(code, 3 if lost else 0, context + text)
                self.check_readable(saved, whole, context + text)
                for member in lost:
                    if not source.endswith("descriptors"):
                        self.assertIn("left out, its data is cut short: " + member.name, text,
                                      context)

    def test_whole_entries_come_back_whatever_else_is_gone(self):
        junk = b"junk without signatures " * 40
        cases = []  # (what, option, source, damaged bytes, names back, texts the run gives)
        python = self.sources["python"]
        cases.append(("two archives one after the other", "-FF", "python, 7zz",
                      python + self.sources["7zz"], list(FILES) * 2,
                      ["Entry after central directory found ( 1 %6d)..." % len(python)]))
        for source, data in self.sources.items():
            members, central, end = layout(data)
            names = [m.name for m in members]
            second = members[1]
            without_second = [n for n in names if n != second.name]
            unsigned_second = data[:second.start] + b"PX" + data[second.start + 2:]
            cases += [
                ("central directory removed", "-FF", source, data[:central] + data[end:], names,
                 ["Scanning for entries...", "EOCDR found ( 1 "]),
                ("end record removed", "-FF", source, data[:end], names,
                 ["Missing end (EOCDR) signature", "Central Directory found..."]),
                ("a local signature corrupted", "-FF", source, unsigned_second, without_second,
                 ["no local entry: " + second.name]),
                ("a local signature corrupted", "-F", source, unsigned_second, without_second,
                 ["bad - skipping: " + second.name]),
                ("a local header's method corrupted", "-FF", source,
                 data[:second.start + 8] + b"\xe7\x03" + data[second.start + 10:],
                 without_second,
                 ["Unrecognized compression method in local header:  999", "Skipping:  "]),
                ("junk before and between entries", "-FF", source,
                 junk + b"".join(data[m.start:m.end] + junk for m in members), names,
                 ["Missing end (EOCDR) signature"]),
            ]
        for what, option, source, damaged, names, texts in cases:
            context = "%s, %s %s: " % (what, option, source)
            code, text, saved = self.salvage(damaged, option)
            # Both know from the central directory of a member they could not bring back.
            partial = len(set(names)) < len(FILES)
            self.assertEqual(code, 3 if partial else 0, context + text)
            self.check_readable(saved, names, context + text)
            for expected in texts:
                self.assertIn(expected, text, context)

    def check_members(self, saved, expected, context):
        """The repaired archive holds exactly `expected` (name: bytes) with those bytes, passes
        unzip -t and bsdtar, and the archiver lists it."""
        with zipfile.ZipFile(io.BytesIO(saved)) as archive:
            self.assertEqual(sorted(archive.namelist()), sorted(expected), context)
            for name, content in expected.items():
                self.assertEqual(archive.read(name), content, context + name)
        with open(self.path("check.zip"), "wb") as f:
            f.write(saved)
        for command in (["unzip", "-tq", "check.zip"], ["bsdtar", "-tf", "check.zip"],
                        [self.zip_program(), "-sf", "check.zip"]):
            done = subprocess.run(command, cwd=self.folder, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            self.assertEqual(done.returncode, 0,
                             context + " ".join(command) + done.stdout.decode(errors="replace"))

    def test_damage_table_for_fix_and_fixfix(self):
        stored = zipfile.ZIP_STORED
        deflated = zipfile.ZIP_DEFLATED

        def archive_of(members, zip64_end=False):
            def add_members(archive):
                for name, content, method in members:
                    archive.writestr(zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10)), content,
                                     method)
            data = bytearray(zipfile_bytes(add_members))
            if zip64_end:  # the same archive with Zip64 end records before its end record
                end = data.rfind(b"PK\x05\x06")
                entries, size, offset = struct.unpack("<HII", data[end + 10:end + 20])
                record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries,
                                     entries, size, offset)
                locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
                data[end:end] = record + locator
            return data

        def local_at(data, name):  # the first copy of a name is in its local header
            return data.find(name.encode()) - 30

        inner = bytes(archive_of([("x%d.txt" % i, TEXT[:500], deflated) for i in range(3)]))
        base = [("top.txt", TEXT, deflated), ("mid.bin", NOISE, stored),
                ("end.txt", TEXT[::-1], deflated)]
        whole = {name: content for name, content, _ in base}
        cases = []  # (what, damaged bytes, options, expected members, code, texts)

        zeroed = archive_of(base)
        at = local_at(zeroed, "mid.bin")
        zeroed[at + 14:at + 26] = bytes(12)
        for option in ("-F", "-FF"):
            cases.append(("local CRC and sizes zeroed", zeroed, [option], whole, 0, []))

        nested_members = [("top.txt", TEXT, deflated), ("inner.zip", inner, stored),
                          ("end.txt", TEXT[::-1], deflated)]
        nested = archive_of(nested_members)
        nested = nested[:nested.rfind(b"PK\x05\x06")]
        cases.append(("nested archive, end record gone", nested, ["-F"], None, 3,
                      ["Can't use -F to fix (try -FF)"]))
        cases.append(("nested archive, end record gone", nested, ["-FF"],
                      {name: content for name, content, _ in nested_members}, 0, []))

        false_end = b"data " * 20 + b"PK\x05\x06" + struct.pack("<HHHHIIH", 3, 3, 1, 1, 10, 10,
                                                                 0) + b" more" * 20
        end_inside = archive_of([("top.txt", TEXT, deflated), ("end.bin", false_end, stored),
                                 ("end.txt", TEXT[::-1], deflated)])
        end_inside = end_inside[:end_inside.rfind(b"PK\x05\x06")]
        cases.append(("end record with disk 3 inside data", end_inside, ["-FF"],
                      {"top.txt": TEXT, "end.bin": false_end, "end.txt": TEXT[::-1]}, 0, []))

        # The last central header's comment length grown over the Zip64 end records.
        runs_on = archive_of(base, zip64_end=True)
        last = runs_on.rfind(b"PK\x01\x02")
        runs_on[last + 32:last + 34] = struct.pack("<H", 76)
        for option in ("-F", "-FF"):
            cases.append(("comment runs over the Zip64 end records", runs_on, [option], whole, 0,
                          []))

        bad_name = archive_of([("caf\u00e9.txt", b"cafe", stored), ("top.txt", TEXT, deflated)])
        bad_name = bytearray(bytes(bad_name).replace("caf\u00e9".encode(), b"caf\xc3\x28"))
        for option in ("-F", "-FF"):
            cases.append(("name not valid UTF-8", bad_name, [option],
                          {"caf\u251c(.txt": b"cafe", "top.txt": TEXT}, 0,
                          ["name is not valid UTF-8, copied without the UTF-8 flag: "]))

        for name, why in (("top.txt", "its deflated data is damaged"),
                          ("mid.bin", "its data does not match its CRC and sizes")):
            damaged = archive_of(base)
            at = local_at(damaged, name) + 30 + len(name) + 40
            damaged[at:at + 8] = b"XXXXXXXX"
            left = {n: c for n, c in whole.items() if n != name}
            for option in ("-F", "-FF"):
                cases.append(("overwritten data", damaged, [option], left, 3,
                              ["left out, %s" % why, ": " + name]))
                cases.append(("overwritten data, kept", damaged, [option, "--keep-damaged"],
                              None, 3, ["kept with damaged data (--keep-damaged), " + why]))

        for what, damaged, options, expected, code_wanted, texts in cases:
            context = "%s, %s: " % (what, " ".join(options))
            code, text, saved = self.salvage(bytes(damaged), options[0], extra=options[1:])
            self.assertEqual(code, code_wanted, context + text)
            for expected_text in texts:
                self.assertIn(expected_text, text, context)
            if expected is not None:
                self.check_members(saved, expected, context + text)
            elif "--keep-damaged" in options:
                with zipfile.ZipFile(io.BytesIO(saved)) as archive:
                    self.assertEqual(sorted(archive.namelist()), sorted(whole), context)
            else:
                self.assertIsNone(saved, context)

    def test_listing_a_member_named_like_a_record(self):
        for name in ("PK\x06\x06", "PK\x05\x06", "PK\x06\x07"):
            def add_members(archive):
                archive.writestr(name, b"data", zipfile.ZIP_STORED)
                archive.writestr("after.txt", TEXT, zipfile.ZIP_DEFLATED)
            with open(self.path("named.zip"), "wb") as f:
                f.write(zipfile_bytes(add_members))
            code, text = self.run_zip(["-sf", "named.zip"])
            self.assertEqual(code, 0, text)
            self.assertIn("Total 2 entries", text)

    def test_central_headers_give_attributes_and_comments(self):
        data = self.sources["quillbox"]
        members, central, end = layout(data)
        damaged = bytearray(data)
        damaged[end:end + 4] = b"PX\x05\x06"  # the end record is gone: -F cannot read it
        code, text, _ = self.salvage(bytes(damaged), "-F")
        self.assertEqual(code, 3, text)
        self.assertIn("Can't use -F to fix (try -FF)", text)
        code, text, saved = self.salvage(bytes(damaged))
        self.assertEqual(code, 0, text)
        self.check_readable(saved, [m.name for m in members], text)
        with zipfile.ZipFile(io.BytesIO(data)) as before, \
                zipfile.ZipFile(io.BytesIO(saved)) as after:
            for old, new in zip(before.infolist(), after.infolist()):
                self.assertEqual((new.external_attr, new.create_system, new.date_time),
                                 (old.external_attr, old.create_system, old.date_time))

    def test_a_missing_descriptor_drops_its_entry_only(self):
        data = self.sources["python-descriptors"]
        members, central, end = layout(data)
        first = members[0]
        damaged = bytearray(data[:central])
        damaged[first.end - 16:first.end - 12] = b"PX\x07\x08"
        code, text, saved = self.salvage(bytes(damaged))
        self.assertEqual(code, 3, text)
        self.assertIn("no end of stream entry found: " + first.name, text)
        self.assertIn("rewinding and scanning for later entries", text)
        self.check_readable(saved, [m.name for m in members[1:]], text)

    def test_false_descriptor_signatures_wherever_the_search_reads_in_blocks(self):
        # Stored entries with data descriptors whose data holds the descriptor signature,
        # followed by bytes that would pass for a descriptor of the wrong size, at each place
        # around the ends of the search's 16 KiB blocks.
        for at in list(range(16376, 16396)) + [32765, 32770]:
            content = b"a" * at + b"PK\x07\x08" + struct.pack("<III", 1, 2, 3) + b"b" * 40

            def add_members(archive):
                archive.writestr("false.dat", content, zipfile.ZIP_STORED)
                archive.writestr("after.txt", TEXT, zipfile.ZIP_DEFLATED)
            data = zipfile_bytes(add_members, streamed=True)
            _, central, _ = layout(data)
            code, text, saved = self.salvage(data[:central])
            context = "signature at %d: %s" % (at, text)
            self.assertEqual(code, 0, context)
            with zipfile.ZipFile(io.BytesIO(saved)) as archive:
                self.assertEqual(archive.read("false.dat"), content, context)
                self.assertEqual(archive.read("after.txt"), TEXT, context)
                self.assertIsNone(archive.testzip(), context)

    def test_a_local_header_keeps_its_length_when_rewritten(self):
        # The central header names the entry in a Unicode Path field that its local header
        # lacks: the field cannot be added to the copied local header without overwriting
        # the data, so it stays in the central header.
        name = "caf\u00e9.txt"
        path_field = struct.pack("<HHBI", 0x7075, 5 + len(name.encode()), 1,
                                 zlib.crc32(b"cafe.txt")) + name.encode()
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as archive:
            info = zipfile.ZipInfo("cafe.txt", (2024, 1, 2, 3, 4, 6))
            info.extra = path_field
            archive.writestr(info, TEXT, zipfile.ZIP_DEFLATED)
        data = bytearray(out.getvalue())
        local_field = data.find(b"\x75\x70")
        data[local_field:local_field + 2] = b"\x7a\x7a"  # an unknown field of the same length
        end = data.rfind(b"PK\x05\x06")
        code, text, saved = self.salvage(bytes(data[:end]))
        self.assertEqual(code, 0, text)
        self.assertEqual(saved[26:30], data[26:30])  # the lengths of name and extra field
        with zipfile.ZipFile(io.BytesIO(saved)) as archive:
            self.assertEqual(archive.read("cafe.txt"), TEXT)  # zipfile reads no Unicode Path
        with open(self.path("check.zip"), "wb") as f:
            f.write(saved)
        # unzip warns that the local header lacks the Unicode name; the data is whole.
        unzip = subprocess.run(["unzip", "-t", "check.zip"], cwd=self.folder,
                               stdout=subprocess.PIPE).stdout.decode()
        self.assertRegex(unzip, r"testing: caf\S+\.txt +OK\n", unzip)

    def test_splits_with_the_last_file_missing(self):
        big = {"one.bin": NOISE * 5, "two.txt": TEXT, "three.bin": NOISE[::-1] * 4}
        for name, content in big.items():
            with open(self.path(name), "wb") as f:
                f.write(content)
        code, text = self.run_zip(["-q", "-0", "-s", "64k", "set.zip"] + list(big))
        self.assertEqual(code, 0, text)
        os.remove(self.path("set.zip"))
        left = b""
        for split in sorted(n for n in os.listdir(self.folder) if n.startswith("set.z")):
            with open(self.path(split), "rb") as f:
                left += f.read()
        self.assertGreaterEqual(len(left), 128 * 1024)  # at least two splits are left
        # Entries whose data lies whole within the two splits that are left (stored, -0).
        whole = []
        for name, content in big.items():
            header = left.find(name.encode()) - 30
            if header < 0:
                continue
            name_length, extra_length = struct.unpack("<HH", left[header + 26:header + 30])
            if header + 30 + name_length + extra_length + len(content) <= len(left):
                whole.append(name)
        # The run asks for the missing split: "e" ends the archive there.
        code, text = self.run_zip(["-FF", "set.zip", "--out", "saved.zip"], b"e\n")
        self.assertEqual(code, 0, text)
        self.assertIn("could not open input archive: set.zip", text)
        self.assertIn("user ended reading - closing archive", text)
        with zipfile.ZipFile(self.path("saved.zip")) as archive:
            self.assertEqual(archive.namelist(), whole, text)
            for name in whole:
                self.assertEqual(archive.read(name), big[name])
        self.assertEqual(subprocess.run(["unzip", "-tq", "saved.zip"], cwd=self.folder,
                                        stdout=subprocess.DEVNULL).returncode, 0)

    def test_names_that_cannot_be_salvaged(self):
        with open(self.path("set.z01"), "wb") as f:
            f.write(self.sources["python"])
        cases = [
            (["-FF", "set.z01", "--out", "saved.zip"], 3, "need to provide"),
            (["-FF", "set.zip"], 16, "fix options require --out"),
            (["-FF", "-s", "1m", "set.z01", "--out", "saved.zip"], 16,
             "can't create split archive while fixing or adjusting"),
        ]
        for words, expected, text_part in cases:
            code, text = self.run_zip(words)
            self.assertEqual(code, expected, text)
            self.assertIn(text_part, text)
            self.assertFalse(os.path.exists(self.path("saved.zip")))


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
