"""The private test cluster of testcluster.sh for the end-to-end tests
written in Python, and their cases, as tests/e2e/lib.sh has them for bash:
a failed expectation marks its case failed and the test goes on; finish()
reports and gives the exit status.
"""
import os
import subprocess
import sys
import time

PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


class Cases:
    def __init__(self):
        self.name, self.count, self.failed = "", 0, []

    def begin(self, name):
        self.name, self.count = name, self.count + 1
        print("--- " + name, flush=True)

    def fail(self, message):
        print("FAIL [%s]: %s" % (self.name, message), file=sys.stderr, flush=True)
        if "[%s]" % self.name not in self.failed:
            self.failed.append("[%s]" % self.name)

    def finish(self):
        if self.failed:
            print("FAILED: %d of %d cases: %s" % (len(self.failed), self.count, " ".join(self.failed)),
                  file=sys.stderr)
            return 1
        print("PASSED: %d cases" % self.count)
        return 0


class Cluster:
    """A test cluster of testcluster.sh, in a folder of its own."""

    def __init__(self, script, folder, decoy_home):
        self.script, self.folder, self.decoy_home = script, folder, decoy_home
        self.home = os.path.join(folder, "hosts/cdw/home")
        self.up = False

    def tc(self, command, *args, **options):
        return subprocess.run(["bash", self.script, command, self.folder, *args], **options)

    def start(self, layout, nseg):
        self.up = True
        if self.tc("up", layout, str(nseg)).returncode != 0:
            sys.exit("FAIL: the cluster did not come up")
        self.check_private()

    def down(self):
        if self.up and self.tc("down", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            self.tc("down")
        self.up = False

    def check_private(self):
        """Ends the test unless every host is still private (root's home there
        is the cluster's own): on one that is not, tuvo would write the
        machine's own files."""
        if self.tc("check").returncode != 0:
            sys.exit("FAIL: the cluster is no longer private; stopping before anything runs on it")

    def reset(self):
        self.tc("reset", stdout=subprocess.DEVNULL)
        self.check_private()

    def hostfile(self, host, path):
        return os.path.join(self.folder, "hosts", host, path)

    def logfile(self):
        return os.path.join(self.home, "hxAdminLogs", "tuvo_cli_%s.log" % time.strftime("%Y%m%d"))

    def tuvo(self, tuvo_bin, variables, args, stdin=b"", joined=True):
        """Runs tuvo as root on the coordinator with exactly the variables
        given (plus PATH and LANG, and a decoy HOME it must not use), bounded
        to 60 s: its status, standard output and standard error (joined into
        the output, as on a terminal, unless asked otherwise)."""
        words = ["env", "-i", "PATH=" + PATH, "LANG=C.UTF-8", "HOME=" + self.decoy_home, *variables,
                 "timeout", "60", tuvo_bin, *args]
        done = self.tc("coord", *words, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT if joined else subprocess.PIPE)
        return done.returncode, done.stdout, done.stderr or b""

    def empty_log(self):
        """Empties the day's log file, when there is one, so a case sees its own lines."""
        if os.path.isfile(self.logfile()):
            write(self.logfile(), b"")
