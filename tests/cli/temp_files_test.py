#!/usr/bin/env python3
"""A run killed while it writes leaves its temporary files ("zi" and six
letters or digits) behind; the next run that writes beside them removes them,
but never those of a run still alive, nor a new archive that a run could not
install and left on purpose.

Runs are held at a known point by a FIFO they must read (-FI): the run has
made its temporary archive (and, with -s, its first splits) and waits until
the test writes the FIFO's data or kills it.

Usage: temp_files_test.py BUILD_DIR
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

BUILD = None
WAIT_SECONDS = 120  # a run that does not get on for this long has hung
TEMP_NAME = re.compile(r"^zi[A-Za-z0-9]{6}$")


class TempFilesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quillbox-temp-")
        self.folder = self.work.name
        for name in ("second.txt", "third.txt"):
            self.write(name, (name + "\n").encode() * 100)
        self.write("big.bin", os.urandom(300 * 1024))  # five splits of 64 KiB
        os.mkdir(self.path("tmp"))
        os.mkfifo(self.path("held.fifo"))
        self.held = []

    def tearDown(self):
        for process in self.held:
            if process.poll() is None:
                process.kill()
            process.wait()
        self.work.cleanup()

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def run_zip(self, words):
        return subprocess.run([os.path.join(BUILD, "quillbox-zip")] + words, cwd=self.folder,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=WAIT_SECONDS)

    def make_archive(self, name="a.zip"):
        if os.path.exists(self.path(name)):
            os.remove(self.path(name))
        result = self.run_zip(["-q", name, "third.txt"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def hold(self, words):
        """Starts a run that reads held.fifo; returns it and the FIFO's
        writing end once the run is waiting on it."""
        process = subprocess.Popen([os.path.join(BUILD, "quillbox-zip")] + words,
                                   cwd=self.folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.held.append(process)
        # Opening the FIFO without blocking succeeds once the run reads it;
        # a run that ended before fails the test instead of hanging it.
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                fd = os.open(self.path("held.fifo"), os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                self.assertIsNone(process.poll(), "the run ended before reading the FIFO")
                self.assertLess(time.monotonic(), deadline, "the run never read the FIFO")
                time.sleep(0.05)
        os.set_blocking(fd, True)
        return process, os.fdopen(fd, "wb")

    def temp_files(self, *folder):
        return sorted(name for name in os.listdir(self.path(*folder)) if TEMP_NAME.match(name))

    def names(self, name="a.zip"):
        with zipfile.ZipFile(self.path(name)) as archive:
            self.assertIsNone(archive.testzip())
            return sorted(archive.namelist())

    def test_the_next_run_removes_what_a_killed_run_left(self):
        cases = [
            # (the run killed, the run after it, where the temporary files are)
            (["-FI", "a.zip", "held.fifo"], ["a.zip", "second.txt"], ()),
            (["-s", "64k", "-FI", "a.zip", "big.bin", "held.fifo", "-O", "split.zip"],
             ["a.zip", "second.txt"], ()),
            (["-b", "tmp", "-FI", "a.zip", "held.fifo"], ["-b", "tmp", "a.zip", "second.txt"],
             ("tmp",)),
        ]
        for killed, after, folder in cases:
            with self.subTest(killed=killed):
                self.make_archive()
                process, fifo = self.hold(killed)
                process.send_signal(signal.SIGKILL)
                process.wait()
                fifo.close()
                left = self.temp_files(*folder)
                self.assertGreaterEqual(len(left), 2 if "-s" in killed else 1)
                result = self.run_zip(after)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(self.temp_files(*folder), [])
                self.assertEqual(self.temp_files(), [])
                self.assertEqual(self.names(), ["second.txt", "third.txt"])
                self.assertFalse(os.path.exists(self.path("split.zip")))

    def test_a_live_runs_temporary_files_stay_while_others_write_beside_them(self):
        for split in ([], ["-s", "64k", "big.bin"]):
            with self.subTest(split=split):
                self.make_archive()
                self.make_archive("b.zip")
                out = ["-O", "split.zip"] if split else []
                process, fifo = self.hold(["-FI", "a.zip"] + split + ["held.fifo"] + out)
                live = self.temp_files()
                self.assertGreaterEqual(len(live), 2 if split else 1)
                for words in (["b.zip", "second.txt"], ["-b", ".", "b.zip", "-O", "c.zip"]):
                    result = self.run_zip(words)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(self.temp_files(), live)
                fifo.write(b"held data\n")
                fifo.close()
                self.assertEqual(process.wait(timeout=WAIT_SECONDS), 0)
                self.assertEqual(self.temp_files(), [])
                expected = ["held.fifo", "third.txt"] + (["big.bin"] if split else [])
                written = "a.zip"
                if split:
                    # The split archive is joined into one by the archiver itself.
                    parts = [n for n in os.listdir(self.folder) if re.match(r"split\.z\d\d$", n)]
                    self.assertGreaterEqual(len(parts), 4)
                    result = self.run_zip(["split.zip", "-s", "0", "-O", "joined.zip"])
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    for part in parts + ["split.zip"]:
                        os.remove(self.path(part))
                    written = "joined.zip"
                self.assertEqual(self.names(written), sorted(expected))
                self.assertEqual(self.names("b.zip"), ["second.txt", "third.txt"])

    def test_a_new_archive_left_on_purpose_stays(self):
        self.make_archive()
        os.mkdir(self.path("out.zip"))  # the new archive cannot be installed over a folder
        result = self.run_zip(["a.zip", "-O", "out.zip", "second.txt"])
        self.assertNotEqual(result.returncode, 0)
        found = re.search(r"new zip file left as: (\S+)", result.stdout + result.stderr)
        self.assertIsNotNone(found, result.stdout + result.stderr)
        left = found.group(1)
        self.assertEqual(self.temp_files(), [left])
        result = self.run_zip(["a.zip", "second.txt"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.temp_files(), [left])
        self.assertEqual(self.names(left), ["second.txt", "third.txt"])


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
