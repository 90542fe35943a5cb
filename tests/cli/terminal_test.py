#!/usr/bin/env python3
"""quillbox-zip meets a person at a terminal: alone it shows its help, -e asks
for the password (driven here through a pseudo-terminal), a run without a
terminal keeps the built-in password and warns, and the hints that show a
command line name the program as it was called.

Usage: terminal_test.py BUILD_DIR, with the built-in password in the
environment variable QUILLBOX_ARCHIVE_PASSWORD.
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = None
BUILTIN_PASSWORD = None
CONTENT = b"the data to hide\n" * 20
WAIT_SECONDS = 60  # a child that says nothing for this long has hung


class TerminalRun:
    """The program run with a pseudo-terminal as its controlling terminal and
    as its standard input, output and error."""

    def __init__(self, argv, cwd):
        self.output = b""
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execv(argv[0], argv)
            finally:
                os._exit(127)

    def read_until(self, text):
        """Reads what the program writes until `text` appeared (or it ended)."""
        while text.encode() not in self.output:
            if not self._read_some():
                break
        return self.text()

    def type(self, line):
        os.write(self.master, line.encode() + b"\n")

    def finish(self):
        """Reads to the end and returns the exit status."""
        while self._read_some():
            pass
        os.close(self.master)
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)

    def text(self):
        return self.output.decode(errors="replace").replace("\r\n", "\n")

    def _read_some(self):
        ready, _, _ = select.select([self.master], [], [], WAIT_SECONDS)
        if not ready:
            os.kill(self.pid, 9)
            raise AssertionError("the program stalled; it wrote: " + self.text())
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # the terminal's other side is gone: the program ended
            return False
        self.output += chunk
        return bool(chunk)


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quillbox-terminal-")
        self.folder = self.work.name
        with open(os.path.join(self.folder, "f.txt"), "wb") as f:
            f.write(CONTENT)
        self.zip = os.path.join(BUILD, "quillbox-zip")

    def tearDown(self):
        self.work.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def run_piped(self, argv, stdin=subprocess.DEVNULL):
        return subprocess.run(argv, cwd=self.folder, stdin=stdin, capture_output=True,
                              timeout=WAIT_SECONDS, start_new_session=True)

    def encrypt_at_terminal(self, first, second):
        run = TerminalRun([self.zip, "-e", "a.zip", "f.txt"], self.folder)
        run.read_until("Enter password: ")
        run.type(first)
        run.read_until("Verify password: ")
        run.type(second)
        return run.finish(), run.text()

    def test_alone_at_a_terminal_it_shows_the_short_help(self):
        run = TerminalRun([self.zip], self.folder)
        status = run.finish()
        self.assertEqual(status, 0, run.text())
        help_screen = self.run_piped([self.zip, "-h"])
        self.assertEqual(help_screen.returncode, 0)
        self.assertEqual(run.text(), help_screen.stdout.decode())
        self.assertIn("quillbox-zip [-opts]", run.text())
        self.assertNotIn("zip error", run.text())
        self.assertEqual(os.listdir(self.folder), ["f.txt"])

    def test_alone_in_a_pipeline_it_compresses_standard_input(self):
        with open(self.path("f.txt"), "rb") as data:
            result = self.run_piped([self.zip], stdin=data)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("out.zip"), "wb") as f:
            f.write(result.stdout)
        with zipfile.ZipFile(self.path("out.zip")) as archive:
            self.assertEqual(archive.read("-"), CONTENT)

    def test_matching_answers_encrypt_with_the_password_typed(self):
        status, text = self.encrypt_at_terminal("typed secret", "typed secret")
        self.assertEqual(status, 0, text)
        self.assertNotIn("typed secret", text)  # never echoed
        self.assertNotIn("built-in password", text)
        with zipfile.ZipFile(self.path("a.zip")) as archive:
            self.assertTrue(archive.getinfo("f.txt").flag_bits & 1)
            self.assertEqual(archive.read("f.txt", pwd=b"typed secret"), CONTENT)
            # A wrong password passes the one-byte header check once in 256 random headers;
            # the CRC then refuses it.
            with self.assertRaises((RuntimeError, zipfile.BadZipFile)):
                archive.read("f.txt", pwd=BUILTIN_PASSWORD.encode())

    def test_answers_that_differ_refuse_and_leave_no_archive(self):
        # Answers of one length that differ (in the last byte, or only in case) are refused too.
        cases = [("one secret", "another secret"), ("secret", "secret "),
                 ("secret one", "secret two"), ("Secret", "secret")]
        for first, second in cases:
            with self.subTest(first=first, second=second):
                status, text = self.encrypt_at_terminal(first, second)
                self.assertEqual(status, 16, text)
                self.assertIn(
                    "zip error: Invalid command arguments (passwords did not match)", text)
                self.assertEqual(sorted(os.listdir(self.folder)), ["f.txt"])

    def test_an_empty_answer_is_refused(self):
        status, text = self.encrypt_at_terminal("", "")
        self.assertEqual(status, 16, text)
        self.assertIn("zero length password not allowed", text)
        self.assertFalse(os.path.exists(self.path("a.zip")))

    def test_terminal_echo_is_back_after_the_prompt(self):
        run = TerminalRun(["/bin/sh", "-c", self.zip + " -e a.zip f.txt; stty -a"], self.folder)
        run.read_until("Enter password: ")
        run.type("pw")
        run.read_until("Verify password: ")
        run.type("pw")
        self.assertEqual(run.finish(), 0, run.text())
        settings = run.text().split("Verify password: ", 1)[1].split()
        self.assertIn("echo", settings)
        self.assertNotIn("-echo", settings)

    def test_without_a_terminal_the_builtin_password_stays_and_the_run_warns_once(self):
        warning = ("zip warning: -e without -P uses the built-in password: anyone with a copy"
                   " of the quillbox runtime can read the entries it encrypts")
        for words in (["-e", "a.zip", "f.txt"], ["-e", "-e", "b.zip", "f.txt"]):
            with self.subTest(words=words):
                result = self.run_piped([self.zip] + words)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 0, out)
                self.assertEqual(out.count(warning), 1, out)
                with zipfile.ZipFile(self.path(words[-2])) as archive:
                    self.assertEqual(archive.read("f.txt", pwd=BUILTIN_PASSWORD.encode()),
                                     CONTENT)
        # A password of the user's own asks nothing and warns of nothing.
        result = self.run_piped([self.zip, "-e", "-P", "own", "c.zip", "f.txt"])
        self.assertEqual(result.returncode, 0)
        self.assertNotIn("built-in password", result.stdout.decode())

    def test_hints_name_the_program_as_it_was_called(self):
        os.symlink(self.zip, self.path("myzip"))
        for program, name in [(self.zip, "quillbox-zip"), (self.path("myzip"), "myzip")]:
            with self.subTest(name=name):
                fix = self.run_piped([program, "-F", "a.zip"])
                self.assertEqual(fix.returncode, 16)
                self.assertIn("                     " + name +
                              " -F indamagedarchive --out outfixedarchive\n",
                              fix.stdout.decode())
                recurse = self.run_piped([program, "-r", "x.zip", "*.c"])
                self.assertEqual(recurse.returncode, 12)
                self.assertIn("zip error: Nothing to do! (try: " + name +
                              " -r x.zip . -i *.c)", recurse.stdout.decode())


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    BUILTIN_PASSWORD = os.environ["QUILLBOX_ARCHIVE_PASSWORD"]
    unittest.main(argv=sys.argv[:1], verbosity=2)
