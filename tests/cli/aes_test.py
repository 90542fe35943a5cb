#!/usr/bin/env python3
"""AES-encrypted entries: archives quillbox-zip writes with --aes pass 7-Zip's and bsdtar's
checks with the right password and are refused with a wrong one; AES entries (ours and
7-Zip's) are kept byte for byte by an update, a copy (-U), -F and -FF; a repair given the
password leaves out an AES member whose data fails its authentication code; --aes never falls back
to the built-in password; the password shows up in no message.

Usage: aes_test.py BUILD_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = None
PASSWORD = "v3ry-Secret pass"
FILES = {
    "tree/text.txt": b"".join(b"line %06d of a text that deflates\n" % i for i in range(20000)),
    "tree/noise.bin": bytes((i * 7919 + (i >> 5) * 131) & 0xFF for i in range(150000)),
    "tree/small.txt": b"small\n",
    "tree/empty.txt": b"",
}
AES_EXTRA_ID = 0x9901
# The method inside the 0x9901 block where it is certain: deflated text, too small to shrink.
INNER_METHODS = {"tree/text.txt": 8, "tree/small.txt": 0, "tree/empty.txt": 0}


def aes_block(info):
    """(version, vendor, strength, method) of an entry's 0x9901 block, or None."""
    extra = info.extra
    while len(extra) >= 4:
        block_id, size = struct.unpack("<HH", extra[:4])
        if block_id == AES_EXTRA_ID:
            version, vendor, strength, method = struct.unpack("<H2sBH", extra[4:4 + size])
            return version, vendor, strength, method
        extra = extra[4 + size:]
    return None


def raw_entries(path):
    """Each file entry's name and its data as stored (salt, encrypted bytes, code)."""
    with open(path, "rb") as f:
        data = f.read()
    entries = {}
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            name_length, extra_length = struct.unpack("<HH", data[info.header_offset + 26:
                                                                  info.header_offset + 30])
            start = info.header_offset + 30 + name_length + extra_length
            entries[info.filename] = (info.compress_type, data[start:start + info.compress_size])
    return entries


class AesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="quillbox-aes-")
        cls.dir = cls.scratch.name
        for name, content in FILES.items():
            os.makedirs(os.path.join(cls.dir, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(content)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_program(self, words):
        done = subprocess.run(words, cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        return done.returncode, done.stdout.decode(errors="replace")

    def run_zip(self, words):
        return self.run_program([os.path.join(BUILD, "quillbox-zip")] + words)

    def assert_readers_agree(self, archive, password, accepted):
        code, text = self.run_program(["7zz", "t", "-p" + password, archive])
        self.assertEqual(code == 0, accepted, text)
        out = os.path.join(self.dir, "bsdtar-out")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        code, text = self.run_program(["bsdtar", "-x", "-C", out, "--passphrase", password,
                                       "-f", archive])
        self.assertEqual(code == 0, accepted, text)
        if accepted:
            for name, content in FILES.items():
                with open(os.path.join(out, name), "rb") as f:
                    self.assertEqual(f.read(), content, name)

    def test_our_aes_archives_pass_other_readers(self):
        cases = [  # key length words, strength code
            (["--aes"], 3),
            (["--aes-bits", "128"], 1),
            (["--aes", "--aes-bits", "192"], 2),
            (["-e", "--aes", "--aes-bits=256"], 3),
        ]
        for words, strength in cases:
            with self.subTest(words=words):
                archive = "ours-%d.zip" % strength
                if os.path.exists(os.path.join(self.dir, archive)):
                    os.remove(os.path.join(self.dir, archive))
                code, text = self.run_zip(["-v", "-r"] + words + ["-P", PASSWORD, archive, "tree"])
                self.assertEqual(code, 0, text)
                self.assertNotIn(PASSWORD, text)
                path = os.path.join(self.dir, archive)
                with zipfile.ZipFile(path) as opened:
                    files = [i for i in opened.infolist() if not i.is_dir()]
                    for info in files:
                        self.assertEqual((info.compress_type, info.flag_bits & 1, info.CRC),
                                         (99, 1, 0), info.filename)
                        inner = INNER_METHODS.get(info.filename, aes_block(info)[3])
                        self.assertEqual(aes_block(info), (2, b"AE", strength, inner),
                                         info.filename)
                salt_bytes = 4 + 4 * strength
                salts = {data[:salt_bytes] for _, data in raw_entries(path).values() if data}
                self.assertEqual(len(salts), len(files), "a salt of its own for each entry")
                self.assert_readers_agree(archive, PASSWORD, True)
                self.assert_readers_agree(archive, PASSWORD + "x", False)
                code, text = self.run_zip(["-sf", archive])
                self.assertIn("tree/text.txt (AES-%d encrypted)" % (64 + 64 * strength), text)
                code, text = self.run_zip(["-T", "-TT", "7zz t -p{p}", "-P", PASSWORD, archive,
                                           "tree/small.txt"])
                self.assertEqual(code, 0, text)
                self.assertIn("test of %s OK" % archive, text)
                self.assertNotIn(PASSWORD, text)

    def test_streamed_and_split_aes_archives_pass_7zip(self):
        zip_program = os.path.join(BUILD, "quillbox-zip")
        cases = {  # name -> command writing it (with the archive's name last when it is a file)
            "to standard output": ["-q", "-r", "--aes", "-P", PASSWORD, "-", "tree"],
            "from standard input": ["-q", "--aes", "-P", PASSWORD],
            "split": ["-q", "-r", "--aes", "-P", PASSWORD, "-s", "100k", "split.zip", "tree"],
        }
        for name, words in cases.items():
            with self.subTest(name=name):
                archive = os.path.join(self.dir, "streamed.zip")
                with open(archive, "wb") as out, \
                        open(os.path.join(self.dir, "tree/text.txt"), "rb") as stdin:
                    subprocess.run([zip_program] + words, cwd=self.dir, stdin=stdin, stdout=out,
                                   check=True, timeout=300)
                if name == "split":
                    code, text = self.run_zip(["-q", "-s", "0", "split.zip", "--out", archive])
                    self.assertEqual(code, 0, text)
                code, text = self.run_program(["7zz", "t", "-p" + PASSWORD, archive])
                self.assertEqual(code, 0, text)
                code, text = self.run_program(["7zz", "t", "-pwrong", archive])
                self.assertNotEqual(code, 0, text)

    def test_aes_entries_are_kept_by_update_copy_and_repair(self):
        sources = {
            "7zip-256.zip": ["7zz", "a", "-tzip", "-p" + PASSWORD, "-mem=AES256"],
            "7zip-128.zip": ["7zz", "a", "-tzip", "-p" + PASSWORD, "-mem=AES128"],
            "ours.zip": [os.path.join(BUILD, "quillbox-zip"), "-q", "-r", "--aes", "-P",
                         PASSWORD],
        }
        with open(os.path.join(self.dir, "added.txt"), "wb") as f:
            f.write(b"added in the clear\n")
        # result name -> arguments after the source archive; a repair without the password
        # says it copies AES data unchecked, one with it checks the data and says nothing.
        operations = {
            "updated": ["added.txt"],
            "copied": ["-U", "tree/*", "--out", "{out}"],
            "fixed": ["-F", "--out", "{out}"],
            "salvaged": ["-FF", "--out", "{out}"],
            "fixed-checked": ["-F", "-P", PASSWORD, "--out", "{out}"],
            "salvaged-checked": ["-FF", "-P", PASSWORD, "--out", "{out}"],
        }
        unchecked = {"fixed", "salvaged"}
        for source, writer in sources.items():
            source_path = os.path.join(self.dir, source)
            if os.path.exists(source_path):
                os.remove(source_path)
            code, text = self.run_program(writer + [source, "tree"])
            self.assertEqual(code, 0, text)
            before = raw_entries(source_path)
            for result, words in operations.items():
                with self.subTest(source=source, operation=result):
                    out = os.path.join(self.dir, "%s-%s" % (result, source))
                    if result == "updated":
                        shutil.copy(source_path, out)
                        code, text = self.run_zip([out] + words)
                    else:
                        code, text = self.run_zip(
                            [source_path] + [w.replace("{out}", out) for w in words])
                    self.assertEqual(code, 0, text)
                    self.assertEqual("copied as it is, encrypted, its data is not checked: "
                                     "tree/text.txt" in text, result in unchecked, text)
                    self.assertNotIn("zip warning: left out", text)
                    after = raw_entries(out)
                    for name, (method, data) in before.items():
                        if method == 99:
                            self.assertEqual(after[name], (method, data), name)
                    code, text = self.run_program(["7zz", "t", "-p" + PASSWORD, out])
                    self.assertEqual(code, 0, text)

    def test_repair_checks_aes_data_with_the_password(self):
        source = os.path.join(self.dir, "to-damage.zip")
        if os.path.exists(source):
            os.remove(source)
        code, text = self.run_zip(["-q", "-r", "--aes", "-P", PASSWORD, source, "tree"])
        self.assertEqual(code, 0, text)
        before = raw_entries(source)
        damaged = os.path.join(self.dir, "damaged.zip")
        with open(source, "rb") as f:
            data = bytearray(f.read())
        with zipfile.ZipFile(source) as archive:
            info = archive.getinfo("tree/text.txt")
        name_length, extra_length = struct.unpack(
            "<HH", data[info.header_offset + 26:info.header_offset + 30])
        # A byte in the middle of the encrypted data: salt, verifier and code stay as written.
        data[info.header_offset + 30 + name_length + extra_length + info.compress_size // 2] ^= 0x40
        with open(damaged, "wb") as f:
            f.write(data)
        altered = "its data does not match its authentication code: tree/text.txt"
        cases = [  # repair words, exit code, what is said, whether the damaged member stays
            (["-F", "-P", PASSWORD], 3, "left out, " + altered, False),
            (["-FF", "-P", PASSWORD], 3, "left out, " + altered, False),
            (["-F", "-P", PASSWORD, "--keep-damaged"], 3,
             "kept with damaged data (--keep-damaged), " + altered, True),
            (["-FF", "-P", PASSWORD, "--keep-damaged"], 3,
             "kept with damaged data (--keep-damaged), " + altered, True),
            (["-F"], 0, "copied as it is, encrypted, its data is not checked: tree/text.txt",
             True),
            (["-FF"], 0, "copied as it is, encrypted, its data is not checked: tree/text.txt",
             True),
            # -e alone has the built-in password, which is no password of the user's.
            (["-F", "-e"], 0, "copied as it is, encrypted, its data is not checked: tree/text.txt",
             True),
        ]
        for words, exit_code, said, stays in cases:
            with self.subTest(words=words):
                out = os.path.join(self.dir, "repaired.zip")
                if os.path.exists(out):
                    os.remove(out)
                code, text = self.run_zip([damaged] + words + ["--out", out])
                self.assertEqual(code, exit_code, text)
                self.assertIn(said, text)
                self.assertNotIn(PASSWORD, text)
                after = raw_entries(out)
                self.assertEqual("tree/text.txt" in after, stays, text)
                for name, entry in before.items():
                    if name != "tree/text.txt":
                        self.assertEqual(after[name], entry, name)
                code, text = self.run_program(["7zz", "t", "-p" + PASSWORD, out])
                self.assertEqual(code == 0, not stays, text)
        for words in (["-F"], ["-FF"]):
            with self.subTest(words=words, password="another"):
                out = os.path.join(self.dir, "repaired.zip")
                if os.path.exists(out):
                    os.remove(out)
                code, text = self.run_zip([source] + words + ["-P", "another", "--out", out])
                self.assertEqual(code, 3, text)
                self.assertIn("left out, its AES password is not the one given: tree/small.txt",
                              text)
                self.assertEqual([n for n in raw_entries(out) if not n.endswith("/")], [], text)

    def test_aes_never_uses_the_built_in_password(self):
        for words in (["--aes"], ["-e", "--aes"], ["--aes-bits", "128", "-e"]):
            with self.subTest(words=words):
                code, text = self.run_zip(words + ["nopassword.zip", "tree/small.txt"])
                self.assertEqual(code, 16, text)
                self.assertIn("--aes needs a password of your own", text)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "nopassword.zip")))
        code, text = self.run_zip(["--aes-bits", "512", "-P", PASSWORD, "bad.zip",
                                   "tree/small.txt"])
        self.assertEqual(code, 16, text)
        self.assertIn("--aes-bits wants 128, 192 or 256", text)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
