#!/usr/bin/env python3
"""Two runs on one archive never lose each other's work: a run that replaces
the archive holds a lock on it from reading it to installing the new one, a
second run waits for it (and says so) and then works on the result, and a run
killed while holding the lock leaves nothing that makes others wait.

Runs are held at a known point by a FIFO they must read (-FI): the run holds
its lock until the test writes the FIFO's data.

Usage: archive_lock_test.py BUILD_DIR
"""
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = None
WAIT_SECONDS = 60  # a run that does not get on for this long has hung
WAITING = "waiting for another run to finish with "


class Run:
    """quillbox-zip running in the background, its messages read as they come."""

    def __init__(self, words, cwd):
        self.process = subprocess.Popen([os.path.join(BUILD, "quillbox-zip")] + words, cwd=cwd,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.output = b""

    def read_until(self, text):
        """Reads the run's messages until `text` appeared; fails when the run
        ended first."""
        while text.encode() not in self.output:
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("the run ended without saying %r: %s" % (text, self.text()))
            self.output += chunk

    def finish(self):
        rest, _ = self.process.communicate(timeout=WAIT_SECONDS)
        self.output += rest
        return self.process.returncode

    def text(self):
        return self.output.decode(errors="replace")


class ArchiveLockTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quillbox-lock-")
        self.folder = self.work.name
        for name in ("first.txt", "second.txt", "third.txt"):
            self.write(name, (name + "\n").encode() * 100)
        os.mkfifo(self.path("held.fifo"))
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            if run.process.poll() is None:
                run.process.kill()
            run.process.wait()
            run.process.stdout.close()
        self.work.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def start(self, words):
        run = Run(words, self.folder)
        self.runs.append(run)
        return run

    def make_archive(self):
        """a.zip with third.txt, made before the runs under test."""
        subprocess.run([os.path.join(BUILD, "quillbox-zip"), "-q", "a.zip", "third.txt"],
                       cwd=self.folder, check=True)

    def names(self):
        with zipfile.ZipFile(self.path("a.zip")) as archive:
            self.assertIsNone(archive.testzip())
            return sorted(archive.namelist())

    def test_a_second_update_waits_and_both_entries_end_up_in_the_archive(self):
        for existing in (True, False):
            with self.subTest(archive_existed=existing):
                if os.path.exists(self.path("a.zip")):
                    os.remove(self.path("a.zip"))
                if existing:
                    self.make_archive()
                first = self.start(["-FI", "a.zip", "held.fifo", "first.txt"])
                fifo = open(self.path("held.fifo"), "wb")  # the first run is in its update
                second = self.start(["a.zip", "second.txt"])
                second.read_until(WAITING + "a.zip")
                fifo.write(b"held data\n")
                fifo.close()
                self.assertEqual(first.finish(), 0, first.text())
                self.assertEqual(second.finish(), 0, second.text())
                self.assertEqual(second.text().count(WAITING), 1, second.text())
                expected = ["first.txt", "held.fifo", "second.txt"]
                if existing:
                    expected.append("third.txt")
                self.assertEqual(self.names(), sorted(expected))

    def test_a_run_killed_while_holding_the_lock_makes_no_one_wait(self):
        self.make_archive()
        held = self.start(["-FI", "a.zip", "held.fifo"])
        fifo = open(self.path("held.fifo"), "wb")  # the run is in its update, lock held
        with open(self.path("a.zip"), "rb") as archive:
            with self.assertRaises(BlockingIOError):
                fcntl.flock(archive, fcntl.LOCK_SH | fcntl.LOCK_NB)
        held.process.send_signal(signal.SIGKILL)
        held.process.wait()
        fifo.close()
        after = self.start(["a.zip", "second.txt"])
        self.assertEqual(after.finish(), 0, after.text())
        self.assertNotIn(WAITING, after.text())
        self.assertEqual(self.names(), ["second.txt", "third.txt"])

    def test_a_run_that_waited_works_on_the_archive_installed_meanwhile(self):
        # The first holder is the test: it installs a new archive by a rename,
        # as a run does, and a third run takes the new file before the test
        # lets go of the old one. The waiting run must then wait for the
        # third run too, not work beside it on the lock of a file gone by.
        self.make_archive()
        with open(self.path("a.zip"), "rb") as old:
            fcntl.flock(old, fcntl.LOCK_EX)
            waiting = self.start(["a.zip", "second.txt"])
            waiting.read_until(WAITING + "a.zip")
            with zipfile.ZipFile(self.path("new.zip"), "w") as new:
                new.writestr("installed-meanwhile.txt", b"new content\n")
            os.rename(self.path("new.zip"), self.path("a.zip"))
            third = self.start(["-FI", "a.zip", "held.fifo"])
            fifo = open(self.path("held.fifo"), "wb")  # the third run holds the new file
        fifo.write(b"held data\n")
        fifo.close()
        self.assertEqual(third.finish(), 0, third.text())
        self.assertEqual(waiting.finish(), 0, waiting.text())
        self.assertEqual(waiting.text().count(WAITING), 1, waiting.text())
        self.assertEqual(self.names(), ["held.fifo", "installed-meanwhile.txt", "second.txt"])

    def test_runs_that_only_read_share_the_lock(self):
        self.make_archive()
        with open(self.path("a.zip"), "rb") as archive:
            fcntl.flock(archive, fcntl.LOCK_SH)
            listing = self.start(["-sf", "a.zip"])
            self.assertEqual(listing.finish(), 0, listing.text())
            self.assertNotIn(WAITING, listing.text())
            self.assertIn("third.txt", listing.text())
            fcntl.flock(archive, fcntl.LOCK_EX)
            listing = self.start(["-sf", "a.zip"])
            listing.read_until(WAITING + "a.zip")
            fcntl.flock(archive, fcntl.LOCK_UN)
            self.assertEqual(listing.finish(), 0, listing.text())


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
