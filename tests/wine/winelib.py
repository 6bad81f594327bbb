"""Running the Windows binaries under the test run's Wine prefix."""
import os
import shutil
import subprocess
import sys
import tempfile

# The fixture tables shared with the native suites: winelib.tables (tests/support/tables.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tables  # noqa: E402,F401

BIN = os.environ.get("SK_BIN", "")
WORK = os.environ.get("SK_WINE_WORK", "")
PREFIX = os.environ.get("WINEPREFIX", "")

# The exports at their ordinals: the five narrow forms, then the five wide ones.
ORDINALS = {"CountDir": 1, "IsHttpRunning": 2, "mergefiles": 3, "sk_getServerDependents": 4,
            "sk_gethostname": 5, "CountDirW": 6, "IsHttpRunningW": 7, "mergefilesW": 8,
            "sk_getServerDependentsW": 9, "sk_gethostnameW": 10}

# Characters outside code page 1252, for names that only the wide forms reach.
OUTSIDE = "\u03a9\u0416\u6f22"   # ΩЖ漢
# A service of the prefix named with them (made by wineprefix.py), which only the wide forms
# can name.
OUTSIDE_SERVICE = OUTSIDE + "-sk"

# The Windows versions that the prefix knows a copy of each program for (see wineprefix.py).
VERSIONS = ["win95", "win98", "winme", "nt351", "nt40", "win2k", "winxp", "win2003",
            "vista", "win2008", "win7", "win8", "win10"]


def versioned(program, version):
    """Path of the copy of PROGRAM (sysedition or skcall) that Wine runs as VERSION."""
    return os.path.join(WORK, "versions", "%s_%s.exe" % (program, version))


def binary(name):
    return os.path.join(BIN, name)


def winpath(path):
    """The Windows form of a Unix path, as Wine maps the root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(exe, *args, timeout=120, cwd=None):
    """Runs EXE under Wine; returns (exit status, stdout bytes, stderr bytes).

    The output goes through files, not pipes: Wine's own helper processes inherit the
    program's handles and outlive it, so a pipe would not close when the program ends.

    Wine at times ends a program with status 1 before it has printed a thing, on standard
    error too at times (a 64-bit program of a loaded run, once in many thousand starts); such a
    start (status 1, nothing on standard output) is made once more, and what Wine said, if
    anything, is shown in the test's output. skcall and the test programs never end so; the
    programs that may (sysedition for a system it names nothing for, reg) give the same
    status when run again."""
    for attempt in (1, 2):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run(["wine", exe] + [str(a) for a in args], stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL, timeout=timeout, cwd=cwd)
            out.seek(0)
            err.seek(0)
            result = p.returncode, out.read(), err.read()
        if attempt == 2 or result[0] != 1 or result[1]:
            return result
        sys.stderr.write("winelib: %s did not start; run once more. Its standard error: %r\n"
                         % (os.path.basename(exe), result[2][-2000:]))


def skcall(*args, timeout=120, version=None):
    """Runs skcall.exe (next to setupkit.dll); returns (exit status, stdout lines as bytes)."""
    exe = versioned("skcall", version) if version else binary("skcall.exe")
    rc, out, err = run(exe, *args, timeout=timeout)
    return rc, out.split(b"\r\n"), err


def machine():
    """'x86' or 'x64': what this tree's binaries are built for, as its objdump's name tells."""
    return "x64" if os.path.basename(os.environ.get("SK_OBJDUMP", "")).startswith("x86_64") else "x86"


class WorkFolder:
    """For a TestCase: a new folder under the Wine work folder for each test, removed after
    it (self.dir, its name starting with FOLDER_PREFIX), and the files in it by name."""
    FOLDER_PREFIX = "work-"

    def setUp(self):
        os.makedirs(WORK, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix=self.FOLDER_PREFIX, dir=WORK)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, data, *names):
        os.makedirs(os.path.dirname(self.path(*names)), exist_ok=True)
        with open(self.path(*names), "wb") as f:
            f.write(data)

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()
