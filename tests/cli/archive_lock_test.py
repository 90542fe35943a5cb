#!/usr/bin/env python3
"""Two runs on one archive never lose each other's work: a run that replaces
the archive holds a lock on it from reading it to installing the new one, a
run that writes another archive (-O) locks that one too, a second run waits
for it (and says so) and then works on the result, runs that only read share
their lock, and a run killed while holding the lock leaves nothing that makes
others wait, nor a test command running.

Runs are held at a known point by a FIFO they must read (-FI): the run holds
its lock until the test writes the FIFO's data.

Usage: archive_lock_test.py BUILD_DIR
"""
import fcntl
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

BUILD = None
WAIT_SECONDS = 60  # a run that does not get on for this long has hung
WAITING = "waiting for another run to finish with "


def running(pid):
    """Whether process `pid` exists and has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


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
        """a.zip with third.txt alone, made before the runs under test."""
        if os.path.exists(self.path("a.zip")):
            os.remove(self.path("a.zip"))
        subprocess.run([os.path.join(BUILD, "quillbox-zip"), "-q", "a.zip", "third.txt"],
                       cwd=self.folder, check=True)

    def names(self, name="a.zip"):
        with zipfile.ZipFile(self.path(name)) as archive:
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
        cases = [
            # (the run killed, what it holds locked, the run after it, the archive it writes)
            (["-FI", "a.zip", "held.fifo"], "a.zip", ["a.zip", "second.txt"], "a.zip"),
            # out.zip does not exist yet: the run holds its folder.
            (["-FI", "a.zip", "held.fifo", "-O", "out.zip"], ".",
             ["a.zip", "-O", "out.zip", "second.txt"], "out.zip"),
        ]
        for killed, locked, words, written in cases:
            with self.subTest(killed=killed):
                self.make_archive()
                held = self.start(killed)
                fifo = open(self.path("held.fifo"), "wb")  # the run is in its update, lock held
                probe = os.open(self.path(locked), os.O_RDONLY)
                try:
                    with self.assertRaises(BlockingIOError):
                        fcntl.flock(probe, fcntl.LOCK_SH | fcntl.LOCK_NB)
                finally:
                    os.close(probe)
                held.process.send_signal(signal.SIGKILL)
                held.process.wait()
                fifo.close()
                after = self.start(words)
                self.assertEqual(after.finish(), 0, after.text())
                self.assertNotIn(WAITING, after.text())
                self.assertEqual(self.names(written), ["second.txt", "third.txt"])

    def test_a_killed_run_leaves_no_test_command_running(self):
        # The test command starts a process of its own and reports both pids
        # through a FIFO, then waits: only the run's death can end it.
        os.mkfifo(self.path("pids.fifo"))
        self.write("slow-test.sh", b"sleep 600 &\necho $$ $! > pids.fifo\nwait\n")
        pids = os.open(self.path("pids.fifo"), os.O_RDWR | os.O_NONBLOCK)
        try:
            run = self.start(["-T", "-TT", "sh slow-test.sh", "a.zip", "first.txt"])
            ready, _, _ = select.select([pids], [], [], WAIT_SECONDS)
            self.assertTrue(ready, "the test command did not start")
            started = [int(pid) for pid in os.read(pids, 100).split()]
        finally:
            os.close(pids)
        self.assertEqual(len(started), 2)
        for pid in started:
            self.assertTrue(running(pid))
        run.process.send_signal(signal.SIGKILL)
        run.process.wait()
        deadline = time.monotonic() + WAIT_SECONDS
        while any(running(pid) for pid in started) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([pid for pid in started if running(pid)], [])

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

    def test_each_run_locks_what_it_reads_and_what_it_writes(self):
        """While the test holds a lock, the runs that need no conflicting lock get on and
        the others wait for it, saying so once."""
        self.make_archive()
        cases = [
            # (file the test locks, its lock, the run's words, whether the run waits)
            ("a.zip", fcntl.LOCK_SH, ["-sf", "a.zip"], False),
            ("a.zip", fcntl.LOCK_SH, ["-T", "a.zip"], False),
            ("a.zip", fcntl.LOCK_SH, ["a.zip", "-O", "out.zip"], False),
            ("a.zip", fcntl.LOCK_SH, ["a.zip", "second.txt"], True),
            ("a.zip", fcntl.LOCK_SH, ["-T", "a.zip", "second.txt"], True),
            ("a.zip", fcntl.LOCK_EX, ["-sf", "a.zip"], True),
            ("a.zip", fcntl.LOCK_EX, ["-T", "a.zip"], True),
            ("a.zip", fcntl.LOCK_EX, ["a.zip", "-O", "out.zip"], True),
            ("out.zip", fcntl.LOCK_SH, ["a.zip", "-O", "out.zip"], True),
            ("out.zip", fcntl.LOCK_SH, ["-sf", "a.zip", "-O", "out.zip"], False),
            # An output that does not exist yet is locked through its folder.
            (".", fcntl.LOCK_EX, ["a.zip", "-O", "new.zip"], True),
            (".", fcntl.LOCK_EX, ["a.zip", "-O", "out.zip"], False),
        ]
        for locked, operation, words, waits in cases:
            with self.subTest(locked=locked, shared=operation == fcntl.LOCK_SH, words=words):
                self.make_archive()
                with open(self.path("a.zip"), "rb") as a, open(self.path("out.zip"), "wb") as out:
                    out.write(a.read())
                if os.path.exists(self.path("new.zip")):
                    os.remove(self.path("new.zip"))
                holder = os.open(self.path(locked), os.O_RDONLY)
                try:
                    fcntl.flock(holder, operation)
                    run = self.start(words)
                    if waits:
                        written = "new.zip" if locked == "." else locked
                        run.read_until(WAITING + written)
                        os.close(holder)
                        holder = None
                    self.assertEqual(run.finish(), 0, run.text())
                finally:
                    if holder is not None:
                        os.close(holder)
                self.assertEqual(run.text().count(WAITING), 1 if waits else 0, run.text())

    def test_a_run_that_waits_holds_no_lock_meanwhile(self):
        # b.zip -O a.zip reads b.zip and writes a.zip: while a.zip is busy it must not
        # keep b.zip locked, or a run doing the reverse would wait for it for ever.
        self.make_archive()
        os.rename(self.path("a.zip"), self.path("b.zip"))
        self.make_archive()
        with open(self.path("a.zip"), "rb") as a:
            fcntl.flock(a, fcntl.LOCK_EX)
            waiting = self.start(["b.zip", "-O", "a.zip", "second.txt"])
            waiting.read_until(WAITING + "a.zip")
            with open(self.path("b.zip"), "rb") as b:
                fcntl.flock(b, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.assertEqual(waiting.finish(), 0, waiting.text())
        self.assertEqual(self.names(), ["second.txt", "third.txt"])

    def test_an_update_of_an_archive_another_run_writes_with_out_keeps_both(self):
        self.make_archive()
        writer = self.start(["-FI", "a.zip", "held.fifo", "-O", "out.zip"])
        fifo = open(self.path("held.fifo"), "wb")  # the writer holds out.zip's folder
        updater = self.start(["out.zip", "second.txt"])
        updater.read_until(WAITING + "out.zip")
        fifo.write(b"held data\n")
        fifo.close()
        self.assertEqual(writer.finish(), 0, writer.text())
        self.assertEqual(updater.finish(), 0, updater.text())
        with zipfile.ZipFile(self.path("out.zip")) as out:
            self.assertIsNone(out.testzip())
            self.assertEqual(sorted(out.namelist()), ["held.fifo", "second.txt", "third.txt"])

if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
