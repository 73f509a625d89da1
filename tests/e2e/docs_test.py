#!/usr/bin/env python3
"""The documentation against the program. Every example in README.md and
doc/tuvo.1.scd that shows a command and its output (a literal block whose
first line begins with "$ ") is run on a test cluster set up as the example
needs, and what tuvo prints (standard output and standard error, as a
terminal shows them together) must be the example's text, byte for byte.
Every setting and exit status that the manual page names must be exercised
by some test.

To add an example: write it in README.md or the manual page as a literal
block, "$ " and the command line (NAME=VALUE words, then tuvo and its words;
no quotes or other shell syntax), then the output; and add a Scene for it
to SCENES below. The log file's date and the cluster's home directory
(shown as /root) are the only parts normalised.

  docs_test.py TUVO_BINARY SOURCE_DIR WORK_DIR    (exit status 77: skipped)
"""
import os
import re
import signal
import subprocess
import sys

from doc_examples import examples, man_section
from e2e_cluster import Cases, Cluster, read, remove, write

SKIP = 77


class Scene:
    """An example's command line (after "$ "), the cluster layout and number
    of segment hosts, the exit status, and what sets the scene once the
    cluster's records and failure controls are reset: set_up(run) may call
    run.tc(...), add to run.env (the administrator's settings, to which the
    command line's NAME=VALUE words are added), set run.input (standard
    input; else nothing) and append to run.undo (done after the example)."""

    def __init__(self, command, layout, nseg, status, set_up=None):
        self.command, self.layout, self.nseg, self.status = command, layout, nseg, status
        self.set_up = set_up or (lambda run: None)


def failing(host, code, out, err):
    return lambda run: run.tc("fail", host, str(code), out, err)


def muted_sshd(host):
    def set_up(run):
        run.tc("mute-sshd", host)
        run.undo.append(lambda: run.tc("speak-sshd", host))
    return set_up


def https_reload(run):
    run.tc("reload-mode", "https")
    run.env += TLS_ENV
    run.undo.append(lambda: run.tc("reload-mode", "http"))


def sync_sources(run):
    """Some configuration on the coordinator for sync to copy."""
    base = run.cluster.hostfile("cdw", "base")
    for folder in ("conf", "lib", "servers/default"):
        os.makedirs(os.path.join(base, folder), exist_ok=True)
    write(os.path.join(base, "conf/tuvo-site.xml"), b"<configuration/>\n")
    write(os.path.join(base, "lib/driver.jar"), b"driver\n")


def log_is_a_fifo(run):
    """The day's log file is a FIFO until the example has run."""
    log = run.cluster.logfile()
    remove(log)
    os.mkfifo(log)
    run.undo.append(lambda: remove(log))


def grouped_failures(run):
    """11 hosts with the same two lines and more, 5 with another line, one alone."""
    for n in (1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12):
        run.tc("fail", "sdw%d" % n, "1", "", "tuvo: TUVO_HOME /opt/tuvo/home is not an installation\n"
               "see /opt/tuvo/base/logs/tuvo.log\nfor the installation's checks\n")
    run.tc("fail", "sdw9", "1", "", "cannot write /opt/tuvo/base/logs/tuvo.log: No space left on device\n")
    for n in (13, 14, 15, 16, 20):
        run.tc("fail", "sdw%d" % n, "3", "TUVO server is not running\n")


SCENES = [
    Scene("tuvo cluster start", "standby-alone", 3, 0),
    Scene("tuvo cluster status", "standby-alone", 3, 1, failing("sdw2", 3, "", "TUVO server is not running\n")),
    Scene("tuvo cluster stop", "standby-alone", 3, 1,
          failing("sdw1", 1, "", "cannot stop TUVO: pid file /opt/tuvo/base/run/tuvo.pid is stale\n"
                  "remove it and try again\nafter checking no server runs\n")),
    Scene("tuvo cluster sync --delete", "standby-alone", 3, 0, sync_sources),
    Scene("TUVO_HOST_TIMEOUT=5 tuvo cluster status", "standby-alone", 3, 1, muted_sshd("sdw3")),
    Scene("TUVO_HOST_TIMEOUT=5x tuvo cluster status", "standby-alone", 3, 1),
    Scene("TUVO_FANOUT=1.5 tuvo cluster status", "standby-alone", 3, 1),
    Scene("TUVO_BASE= tuvo cluster start", "standby-alone", 3, 1),
    Scene("tuvo cluster register", "standby-alone", 3, 1),
    Scene("tuvo cluster stpo", "standby-alone", 3, 1),
    Scene("TUVO_PROTOCOL=https tuvo cluster reload -p sales -a", "standby-alone", 3, 0, https_reload),
    Scene("PGPORT=6000 tuvo cluster status", "standby-alone", 3, 1),
    Scene("TUVO_REPORT=/no/such/dir/run.json tuvo cluster status", "standby-alone", 3, 1),
    Scene("tuvo cluster restart", "standby-alone", 3, 2, log_is_a_fifo),
    Scene("TUVO_GROUP_FAILURES=1 tuvo cluster status", "standby-alone", 20, 1, grouped_failures),
]

TUVO_HOME = "/opt/tuvo/home"
TUVO_BASE = "/opt/tuvo/base"
TLS_ENV = ["TUVO_SSL_CACERT=/opt/tuvo/tls/ca.crt", "TUVO_SSL_CERT=/opt/tuvo/tls/client.crt",
           "TUVO_SSL_KEY=/opt/tuvo/tls/client.key"]


class Run:
    """One example's run: what its scene sets."""

    def __init__(self, cluster):
        self.cluster = cluster
        self.env = ["TUVO_HOME=" + TUVO_HOME, "TUVO_BASE=" + TUVO_BASE]
        self.input = b""
        self.undo = []

    def tc(self, *args):
        self.cluster.tc(*args)


def exercised(tests, pattern):
    """Whether a line of a test source matches pattern: every test but those
    that only check the documentation's lists (tests/package) and the test
    helpers (tests/support)."""
    regex = re.compile(pattern, re.ASCII)
    for folder, subfolders, files in os.walk(tests):
        subfolders[:] = [d for d in subfolders if d not in ("package", "support")]
        for name in files:
            if re.search(r"_test\.(sh|cpp|py)$", name):
                with open(os.path.join(folder, name), encoding="latin-1") as f:
                    if any(regex.search(line) for line in f):
                        return True
    return False


def check_named_settings_and_statuses(cases, manpage, tests, found):
    cases.begin("every setting the manual page names is exercised by a test")
    word = r"\b(?:TUVO|PG)[A-Z_]*[A-Z]\b"
    settings = sorted({m.group(0) for line in man_section(manpage, "ENVIRONMENT")
                       for m in re.finditer(word + r"|\b(?:HXHOME|JAVA_HOME)\b", line, re.ASCII)})
    with open(manpage, encoding="utf-8") as f:
        named = sorted({m.group(0) for m in re.finditer(word, f.read(), re.ASCII)} - {"TUVO"})
    if not settings:
        cases.fail("no setting found under ENVIRONMENT in " + manpage)
    for name in named:
        if name not in settings:
            cases.fail("%s is named in the manual page but not described under ENVIRONMENT" % name)
    for name in settings:
        in_example = any(re.search(r"\b%s\b" % name, e.command, re.ASCII) for e in found)
        if not in_example and not exercised(tests, r"\b%s\b" % name):
            cases.fail("no test exercises %s, which the manual page names" % name)

    cases.begin("every exit status the manual page names is exercised by a test")
    statuses = [line.strip("*") for line in man_section(manpage, "EXIT STATUS") if re.fullmatch(r"\*[0-9]+\*", line)]
    if not statuses:
        cases.fail("no exit status found under EXIT STATUS in " + manpage)
    for s in statuses:
        if int(s) not in {scene.status for scene in SCENES} and not exercised(
                tests, r"expect_status %s\b|EXPECT_EQ\([^,]*status, %s\)" % (s, s)):
            cases.fail("no test ends with exit status %s, which the manual page names" % s)
    # A run ended by a signal: the shell's 128 plus its number.
    if not exercised(tests, r"expect_status 1(29|3[0-9]|4[0-3])\b"):
        cases.fail("no test ends a run by a signal")


def check_scenes_match_examples(cases, found, sources):
    cases.begin("every example has a scene, and every scene an example")
    if not found:
        cases.fail("no $ example found in " + " or ".join(sources))
    commands = {scene.command for scene in SCENES}
    for example in found:
        if example.command not in commands:
            cases.fail("%s: no scene for [$ %s]; add one to SCENES in %s" % (example.where, example.command,
                                                                             __file__))
    for scene in SCENES:
        if scene.command not in {e.command for e in found}:
            cases.fail("the scene [%s] has no example in the documentation" % scene.command)


def libpq_cases(cases, cluster, tuvo_bin, work):
    """Settings that libpq reads itself, which only the manual page states:
    PGPASSFILE and PGCONNECT_TIMEOUT reach libpq."""
    hba, passfile = os.path.join(cluster.folder, "pg/data/pg_hba.conf"), os.path.join(work, "pgpass")
    base = ["TUVO_HOME=" + TUVO_HOME, "TUVO_BASE=" + TUVO_BASE]
    connect_failed = b"ERROR: Could not connect to HXDB."
    status_ok = (b"Checking status of TUVO servers on coordinator host, standby coordinator host, and 3 segment "
                 b"hosts...\nTUVO is running on 5 out of 5 hosts\n")
    quiet = {"stdout": subprocess.DEVNULL}

    cases.begin("PGPASSFILE: the password for a role that must give one")
    cluster.reset()
    cluster.tc("psql", "-q", "-c", "CREATE ROLE docs LOGIN SUPERUSER PASSWORD 'from-the-file'", **quiet)
    original = read(hba)
    write(hba, b"host all docs samenet scram-sha-256\n" + original)
    cluster.tc("psql", "-q", "-c", "SELECT pg_reload_conf()", **quiet)
    write(passfile, b"*:*:postgres:docs:from-the-file\n")
    os.chmod(passfile, 0o600)
    status, out, _ = cluster.tuvo(tuvo_bin, base + ["PGUSER=docs", "PGPASSFILE=" + passfile], ["cluster", "status"],
                                  joined=False)
    if status != 0:
        cases.fail("exit status %d, expected 0" % status)
    if out != status_ok:
        cases.fail("standard output %r, expected %r" % (out, status_ok))
    status, _, err = cluster.tuvo(tuvo_bin, base + ["PGUSER=docs", "PGPASSFILE=" + os.path.join(work, "no-such-file")],
                                  ["cluster", "status"], joined=False)
    if status != 1:
        cases.fail("without the file: exit status %d, expected 1" % status)
    if connect_failed not in err.split(b"\n"):
        cases.fail("without the file: no line [%s] in %r" % (connect_failed.decode(), err))
    if b"no password supplied" not in err:
        cases.fail("no 'no password supplied' from libpq in: %r" % err)
    if b"from-the-file" in err:
        cases.fail("the password is on standard error")
    if not os.path.isfile(cluster.logfile()):
        cases.fail("no log file " + cluster.logfile())
    elif b"from-the-file" in read(cluster.logfile()):
        cases.fail("the password is in the log")
    write(hba, original)
    cluster.tc("psql", "-q", "-c", "SELECT pg_reload_conf()", **quiet)

    cases.begin("PGCONNECT_TIMEOUT: a database port that accepts and never answers")
    cluster.reset()
    cluster.tc("mute-sshd", "sdw3")
    # Without the variable this would wait until the 60 s bound of the run.
    status, _, err = cluster.tuvo(tuvo_bin, base + ["PGHOST=sdw3", "PGPORT=22", "PGCONNECT_TIMEOUT=2"],
                                  ["cluster", "status"], joined=False)
    cluster.tc("speak-sshd", "sdw3")
    if status != 1:
        cases.fail("exit status %d, expected 1" % status)
    if connect_failed not in err.split(b"\n"):
        cases.fail("no line [%s] in %r" % (connect_failed.decode(), err))
    if b"timeout expired" not in err:
        cases.fail("no 'timeout expired' from libpq in: %r" % err)


def normalise(text, home):
    """The day in the log file's name, and the cluster's home as the /root
    that the examples show."""
    text = text.replace(home.encode(), b"/root")
    return re.sub(rb"tuvo_cli_[0-9]{8}\.log", b"tuvo_cli_YYYYMMDD.log", text)


def run_example(cases, cluster, tuvo_bin, example, scene, printed):
    """Sets the example's scene, runs it, compares."""
    cases.begin("%s: $ %s" % (example.where, example.command))
    cluster.reset()
    if re.search(r"[^-A-Za-z0-9_=./:,@+% ]", example.command):
        cases.fail("the command line holds shell syntax the test does not run; "
                   "keep to NAME=VALUE words, tuvo and plain words")
        return
    variables, args = [], []
    for word in example.command.split():
        (args if args or not re.match(r"[A-Z_][A-Z0-9_]*=", word) else variables).append(word)
    if not args or args[0] != "tuvo":
        cases.fail("the command is not tuvo")
        return
    run = Run(cluster)
    cluster.empty_log()
    scene.set_up(run)
    status, output, _ = cluster.tuvo(tuvo_bin, run.env + variables, args[1:], stdin=run.input)
    for undo in run.undo:
        undo()
    if status != scene.status:
        cases.fail("exit status %d, expected %d" % (status, scene.status))
    expected, output = normalise(example.output, cluster.home), normalise(output, cluster.home)
    if output != expected:
        write(printed, output)
        write(printed + ".expected", expected)
        cases.fail("the output differs from the example (--- documented, +++ printed; all of it in %s)" % printed)
        subprocess.run(["bash", "-c", 'diff -u "$0" "$1" | sed 1,2d | cat -A | head -n 40 >&2',
                        printed + ".expected", printed])


def main(argv):
    if len(argv) < 4:
        print("usage: %s TUVO_BINARY SOURCE_DIR WORK_DIR" % argv[0], file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("SKIP: the end-to-end tests need root to build their cluster from Linux namespaces")
        return SKIP
    tuvo_bin, source, work = os.path.realpath(argv[1]), os.path.realpath(argv[2]), os.path.abspath(argv[3])
    if not os.access(tuvo_bin, os.X_OK):
        print("FAIL: no tuvo binary at " + argv[1], file=sys.stderr)
        return 1
    decoy_home, printed = os.path.join(work, "decoy-home"), os.path.join(work, "printed")
    subprocess.run(["rm", "-rf", printed], check=True)
    for folder in (work, decoy_home, printed):
        os.makedirs(folder, exist_ok=True)
    script = os.path.join(source, "tests/e2e/testcluster.sh")
    sources = [os.path.join(source, "README.md"), os.path.join(source, "doc/tuvo.1.scd")]
    found = examples(sources)
    cases = Cases()
    check_named_settings_and_statuses(cases, sources[1], os.path.join(source, "tests"), found)
    check_scenes_match_examples(cases, found, sources)

    scenes = {scene.command: scene for scene in SCENES}
    layouts = list(dict.fromkeys((scene.layout, scene.nseg) for scene in SCENES))
    for layout, nseg in layouts:
        cluster = Cluster(script, os.path.join(work, "cluster-%s-%d" % (layout, nseg)), decoy_home)
        try:
            cluster.start(layout, nseg)
            for number, example in enumerate(found, 1):
                scene = scenes.get(example.command)
                if scene and (scene.layout, scene.nseg) == (layout, nseg):
                    run_example(cases, cluster, tuvo_bin, example, scene, os.path.join(printed, "%d" % number))
            if (layout, nseg) == ("standby-alone", 3):
                libpq_cases(cases, cluster, tuvo_bin, work)
        finally:
            cluster.down()
    return cases.finish()


def interrupted(signum, frame):
    sys.exit(130)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)
    sys.exit(main(sys.argv))
