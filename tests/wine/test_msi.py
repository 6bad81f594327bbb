"""setupkitca.dll under Windows Installer: packages built by wixl (the example of examples/msi
and the tests' own, msi/setupkit-checks.wxs) and run by Wine's msiexec in this tree's Wine.

msiexec's exit status tells nothing here (Wine reports success when a custom-action DLL cannot
load, and cuts 1603 to 67), so every check is on the effects: the log's property dump, the
actions' log lines, the files, and a results file written by a deferred probe action."""
import glob
import http.server
import os
import pwd
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import winelib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("SK_SOURCE", os.path.join(HERE, "..", ".."))
X64 = winelib.machine() == "x64"
EXAMPLE = os.path.join(SOURCE, "examples", "msi", "setupkit-demo.wxs")
CHECKS = os.path.join(HERE, "msi", "setupkit-checks.wxs")
ENTRIES = ["SetupKitCountDir", "SetupKitGetHostName", "SetupKitGetServerDependents",
           "SetupKitIsHttpRunning", "SetupKitMergeFiles", "SetupKitMergeFilesCommit",
           "SetupKitMergeFilesRollback", "SetupKitMergeFilesToken"]
# Custom-action types: a DLL from the Binary table is 1, a property set from formatted text 51;
# the in-script bits say where it runs.
DLL, SET_PROPERTY = 1, 51
IN_SCRIPT = 0x700
DEFERRED, ROLLBACK, COMMIT = 0x400, 0x500, 0x600
PATHS = b"C:\\a\\b\\x.txt\r\nC:\\a\\y.txt\r\n"   # three directories: C:\, C:\a, C:\a\b
ERROR_ACCESS_DENIED = 5
PACKAGES = {}


def custom_actions(msi):
    """The CustomAction table of MSI: {action: (type, source, target)}."""
    out = subprocess.run([os.environ["SK_MSIINFO"], "export", msi, "CustomAction"], check=True,
                         capture_output=True).stdout.decode()
    rows = [line.split("\t") for line in out.splitlines()[3:] if line]
    return {r[0]: (int(r[1]), r[2], r[3]) for r in rows}


def build_package(wxs, folder, ca, probe=None):
    """wixl's package of WXS, built in FOLDER beside a copy of CA (and PROBE), with the types of
    the rollback and commit actions set by msibuild, as the example's README says; the
    include setupkit.wxi is found in msica/."""
    os.makedirs(folder)
    shutil.copy(wxs, folder)
    shutil.copy(ca, os.path.join(folder, "setupkitca.dll"))
    defines = ["-D", "Platform=" + ("x64" if X64 else "x86"), "-D", "SetupKitCA=setupkitca.dll"]
    if probe:
        shutil.copy(probe, os.path.join(folder, "msiprobe.dll"))
        defines += ["-D", "Probe=msiprobe.dll"]
    msi = os.path.join(folder, os.path.splitext(os.path.basename(wxs))[0] + ".msi")
    subprocess.run([os.environ["SK_WIXL"]] + (["-a", "x64"] if X64 else []) + defines +
                   ["-I", os.path.join(SOURCE, "msica"), "-o", msi, os.path.join(folder, os.path.basename(wxs))],
                   check=True, capture_output=True)
    kinds = {"SetupKitMergeFilesRollback": ROLLBACK, "SetupKitMergeFilesCommit": COMMIT}
    for action, (kind, source, target) in custom_actions(msi).items():
        if source != "SetupKitCA" or target not in kinds:
            continue
        patched = kind & ~IN_SCRIPT | kinds[target]
        subprocess.run([os.environ["SK_MSIBUILD"], msi, "-q",
                        "UPDATE CustomAction SET Type=%d WHERE Action='%s'" % (patched, action)],
                       check=True, capture_output=True)
    return msi


def setUpModule():
    root = tempfile.mkdtemp(prefix="msi-packages-", dir=winelib.WORK)
    ca = winelib.binary("setupkitca.dll")
    probe = os.environ["SK_MSIPROBE"]
    PACKAGES["root"] = root
    PACKAGES["example"] = build_package(EXAMPLE, os.path.join(root, "example"), ca)
    PACKAGES["checks"] = build_package(CHECKS, os.path.join(root, "checks"), ca, probe)
    PACKAGES["refused"] = build_package(CHECKS, os.path.join(root, "refused"), os.environ["SK_MSICA_REFUSED"], probe)


def tearDownModule():
    shutil.rmtree(PACKAGES["root"], True)


class Run:
    """One msiexec run, judged by its log: the final property dump (properties), the lines of
    our actions (lines), and whether the product was installed (completed)."""

    def __init__(self, log):
        # The log is in the ANSI code page.
        with open(log, "rb") as f:
            self.text = f.read().decode("cp1252", errors="replace")
        self.properties = {}
        self.lines = []
        self.completed = None
        for line in self.text.splitlines():
            m = re.match(r"Property\(S\): (\S+) = (.*)$", line)
            if m:
                self.properties[m.group(1)] = m.group(2)
            elif line.startswith("SetupKit"):
                self.lines.append(line.rstrip())
            m = re.match(r"1: .* 2: \{[0-9A-F-]+\} 3: ([01]) *$", line)
            if m:
                self.completed = m.group(1) == "1"

    def line(self, start):
        """The one line of our actions that begins with START."""
        found = [line for line in self.lines if line.startswith(start)]
        if len(found) != 1:
            raise AssertionError("%d lines begin with %r in %r" % (len(found), start, self.lines))
        return found[0]


def msiexec(option, msi, log, **properties):
    args = [option, msi, "/qn", "/l*v", log] + ["%s=%s" % kv for kv in properties.items()]
    winelib.run("msiexec", *args, timeout=120)
    return Run(log)


def kept_files():
    """What the actions keep for a rollback (the installations' folders of kept copies, and
    whatever else begins with their names), wherever the prefix's temporary folders are."""
    drive = os.path.join(winelib.PREFIX, "drive_c")
    return (glob.glob(os.path.join(drive, "users", "*", "Temp", "setupkit-*")) +
            glob.glob(os.path.join(drive, "windows", "temp", "setupkit-*")))


def old_kept_name(path):
    """Where an earlier build kept the old bytes of PATH (a Windows path): a name in the
    temporary folder that anyone could compute in advance, setupkit-<FNV-1a of the path>.kept."""
    units = path.encode("utf-16-le")
    value = 0xcbf29ce484222325
    for i in range(0, len(units), 2):
        value ^= int.from_bytes(units[i:i + 2], "little")
        value = value * 0x100000001b3 % (1 << 64)
    return os.path.join(user_temp(), "setupkit-%016x.kept" % value)


def user_temp():
    """The temporary folder of the prefix's user, where the actions run under Wine."""
    return glob.glob(os.path.join(winelib.PREFIX, "drive_c", "users", pwd.getpwuid(os.getuid()).pw_name, "Temp"))[0]


def unix_path(path):
    """The Unix name of a C: path of the prefix."""
    assert path[:3].upper() == "C:\\", path
    return os.path.join(winelib.PREFIX, "drive_c", *path[3:].split("\\"))


NOBODY = pwd.getpwnam("nobody")


def as_nobody(path):
    """PATH (and all in it) handed to the user nobody: another account, which Wine reports as
    the file's owner no more than Windows would."""
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(root, name), NOBODY.pw_uid, NOBODY.pw_gid)
    os.lchown(path, NOBODY.pw_uid, NOBODY.pw_gid)


def merged(old, strings):
    """The file's lines and the strings, sorted with case folded, each ended by CR LF (the
    fixtures hold no two lines equal when folded)."""
    lines = old.replace(b"\r\n", b"\n").split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return b"".join(x + b"\r\n" for x in sorted(lines + strings, key=bytes.lower))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HttpServer:
    """A local HTTP server on 127.0.0.1 for the time of a test (self.port)."""

    def setUp(self):
        super().setUp()

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)


class Tables(unittest.TestCase):
    def test_every_dll_entry_is_an_export_and_every_type_as_meant(self):
        out = subprocess.run([os.environ["SK_OBJDUMP"], "-p", winelib.binary("setupkitca.dll")], check=True,
                             capture_output=True).stdout.decode()
        exports = set(re.findall(r"^\s+\[\s*\d+\] (\w+)$", out.split("[Ordinal/Name Pointer] Table")[1], re.M))
        self.assertEqual(exports, set(ENTRIES))
        for package in ("example", "checks"):
            with self.subTest(package=package):
                actions = custom_actions(PACKAGES[package])
                dll = {a: t for a, t in actions.items() if t[0] & 0x3F == DLL and t[1] == "SetupKitCA"}
                self.assertEqual({t[2] for t in dll.values()}, set(ENTRIES))
                where = {a: t[0] & IN_SCRIPT for a, t in dll.items()}
                self.assertEqual(where["SetupKitMergeFiles"], DEFERRED)
                self.assertEqual(where["SetupKitMergeFilesRollback"], ROLLBACK)
                self.assertEqual(where["SetupKitMergeFilesCommit"], COMMIT)
                self.assertEqual(where["SetupKitCountDir"], 0)
                # Each rollback, merge and commit gets its data from a property-setting action
                # whose property is its Id.
                setters = {t[1] for t in actions.values() if t[0] & 0x3F == SET_PROPERTY}
                self.assertLessEqual({"SetupKitMergeFiles", "SetupKitMergeFilesRollback",
                                      "SetupKitMergeFilesCommit"}, setters)
        # The example takes every action from setupkit.wxi: each in-script one has its setter
        # there (but the host name's, which takes no input).
        actions = custom_actions(PACKAGES["example"])
        setters = {t[1] for t in actions.values() if t[0] & 0x3F == SET_PROPERTY}
        in_script = {a for a, t in actions.items() if t[0] & 0x3F == DLL and t[0] & IN_SCRIPT}
        self.assertEqual(in_script - setters, {"SetupKitGetHostNameDeferred"})
        self.assertEqual(len(in_script), 7)
        deferred = sorted(a for a, t in custom_actions(PACKAGES["checks"]).items()
                          if t[0] & 0x3F == DLL and t[0] & IN_SCRIPT == DEFERRED)
        self.assertEqual(deferred, ["FailAfterMerge", "Hold", "LaterCountDir", "LaterGetHostName",
                                    "LaterGetServerDependents", "LaterIsHttpRunning", "Probe", "SecondMerge",
                                    "SetupKitMergeFiles"])


class Example(HttpServer, winelib.WorkFolder, unittest.TestCase):
    def test_install_runs_every_action_merges_and_uninstall_leaves_the_file(self):
        old = b"zeta\r\nAlpha\r\n"
        self.write(PATHS, "paths.txt")
        self.write(old, "lines.txt")
        run = msiexec("/i", PACKAGES["example"], self.path("install.log"),
                      SETUPKIT_COUNTDIR_FILE=winelib.winpath(self.path("paths.txt")),
                      SETUPKIT_ISHTTPRUNNING_PORT=self.port,
                      SETUPKIT_MERGEFILES_FILE=winelib.winpath(self.path("lines.txt")),
                      SETUPKIT_MERGEFILES_STRINGS="Gamma|delta")
        self.assertTrue(run.completed, run.lines)
        p = run.properties
        self.assertEqual((p["SETUPKIT_GETHOSTNAME_RESULT"], p["SETUPKIT_GETHOSTNAME_TEXT"]),
                         ("0", socket.gethostname()))
        self.assertEqual(p["SETUPKIT_ISHTTPRUNNING_RESULT"], "1")
        self.assertEqual(p["SETUPKIT_DEMO_HTTP"], "running")
        self.assertEqual(p["SETUPKIT_COUNTDIR_RESULT"], "3")
        # Wine's enumeration of dependents reports none.
        self.assertEqual(p["SETUPKIT_GETSERVERDEPENDENTS_RESULT"], "0")
        self.assertNotIn("SETUPKIT_GETSERVERDEPENDENTS_TEXT", p)
        # Deferred, the merge sets no property.
        self.assertNotIn("SETUPKIT_MERGEFILES_RESULT", p)
        self.assertEqual(self.read("lines.txt"), merged(old, [b"Gamma", b"delta"]))
        self.assertEqual(run.line("SetupKitCountDir:"),
                         'SetupKitCountDir: CountDirW("%s") = 3' % winelib.winpath(self.path("paths.txt")))
        self.assertEqual(run.line("SetupKitIsHttpRunning:"),
                         'SetupKitIsHttpRunning: IsHttpRunningW("127.0.0.1", %d) = 1' % self.port)
        self.assertEqual(run.line("SetupKitGetHostName:"),
                         'SetupKitGetHostName: sk_gethostnameW() = 0 "%s"' % socket.gethostname())
        self.assertEqual(run.line("SetupKitGetServerDependents:"),
                         'SetupKitGetServerDependents: sk_getServerDependentsW("RpcSs") = 0 ""')
        self.assertRegex(run.line("SetupKitMergeFiles (deferred):"),
                         r'^SetupKitMergeFiles \(deferred\): mergefilesW\("%s", 2 strings\) = 0, old bytes kept in ".*'
                         r'\\setupkit-[0-9a-f]{32}\\[0-9a-f]{8}-[0-9a-f]{16}-01\.undo"$'
                         % re.escape(winelib.winpath(self.path("lines.txt"))))
        self.assertRegex(run.line("SetupKitMergeFilesCommit (commit):"), r': 1 copy removed from ".*\\setupkit-[0-9a-f]{32}\\"$')
        self.assertEqual(kept_files(), [])
        folder = "Program Files" if X64 else "Program Files (x86)"
        installed = os.path.join(winelib.PREFIX, "drive_c", folder, "SetupKit Demo", "setupkitca.dll")
        self.assertTrue(os.path.isfile(installed))

        run = msiexec("/x", PACKAGES["example"], self.path("uninstall.log"),
                      SETUPKIT_MERGEFILES_FILE=winelib.winpath(self.path("lines.txt")))
        self.assertTrue(run.completed, run.lines)
        self.assertFalse(os.path.exists(installed))
        # The merge runs on the first installation only.
        self.assertEqual([line for line in run.lines if "MergeFiles" in line], [])
        self.assertEqual(self.read("lines.txt"), merged(old, [b"Gamma", b"delta"]))
        self.assertEqual(kept_files(), [])


class PackageRuns(HttpServer, winelib.WorkFolder):
    """Runs of one of the tests' packages (package) in a work folder of the test's own."""
    package = None

    def install(self, name, **properties):
        """Installs the package; once it completed, uninstalls it again."""
        run = msiexec("/i", PACKAGES[self.package], self.path(name + ".log"), **properties)
        if run.completed:
            msiexec("/x", PACKAGES[self.package], self.path(name + "-x.log"))
        return run

    def win(self, *names):
        return winelib.winpath(self.path(*names))


class Checks(PackageRuns, unittest.TestCase):
    package = "checks"

    def test_deferred_forms_read_custom_action_data_alone(self):
        # The deferred forms get good inputs in their data; the properties of the same names
        # hold bad ones, which the immediate forms (their failures) take.
        old = b"zeta\r\nAlpha\nlast"
        self.write(PATHS, winelib.OUTSIDE, "paths.txt")
        self.write(old, winelib.OUTSIDE, "lines.txt")
        closed = free_port()
        run = self.install(
            "deferred",
            SK_NOW="GetHostName IsHttpRunning CountDir GetServerDependents MergeFiles",
            SK_LATER="GetHostName IsHttpRunning CountDir GetServerDependents MergeFiles",
            SETUPKIT_COUNTDIR_FILE=self.win("missing.txt"),
            SETUPKIT_ISHTTPRUNNING_HOST="127.0.0.1", SETUPKIT_ISHTTPRUNNING_PORT=closed,
            SETUPKIT_GETSERVERDEPENDENTS_SERVICE="No[Such]Service",
            SETUPKIT_MERGEFILES_FILE=self.win("missing.txt"), SETUPKIT_MERGEFILES_STRINGS="x",
            SK_DATA_COUNTDIR="SETUPKIT_COUNTDIR_FILE=" + self.win(winelib.OUTSIDE, "paths.txt"),
            SK_DATA_ISHTTPRUNNING="SETUPKIT_ISHTTPRUNNING_PORT=%d;SETUPKIT_ISHTTPRUNNING_HOST=127.0.0.1" % self.port,
            SK_DATA_GETSERVERDEPENDENTS="SETUPKIT_GETSERVERDEPENDENTS_SERVICE=" + winelib.OUTSIDE_SERVICE,
            SK_DATA_MERGEFILES="SETUPKIT_MERGEFILES_FILE=%s;SETUPKIT_MERGEFILES_STRINGS=b^|c|a^;^^|Mid"
                               % self.win(winelib.OUTSIDE, "lines.txt"),
            SK_PROBE="%s|%s" % (self.win(winelib.OUTSIDE, "lines.txt"), self.win("results.txt")))
        self.assertTrue(run.completed, run.lines)
        p = run.properties
        # The immediate forms' failures, in their properties (the deferred forms set none).
        self.assertEqual(p["SETUPKIT_COUNTDIR_RESULT"], "-1")
        self.assertEqual(p["SETUPKIT_ISHTTPRUNNING_RESULT"], "-1")
        self.assertEqual(p["SETUPKIT_GETSERVERDEPENDENTS_RESULT"], "-1")
        self.assertEqual(p["SETUPKIT_GETSERVERDEPENDENTS_TEXT"], "Service does not exist.")
        self.assertEqual(p["SETUPKIT_MERGEFILES_RESULT"], "-1")
        self.assertEqual(p["SETUPKIT_GETHOSTNAME_RESULT"], "0")
        # The name with its brackets, not read as property references.
        self.assertEqual(run.line("SetupKitGetServerDependents:"),
                         'SetupKitGetServerDependents: sk_getServerDependentsW("No[Such]Service") = -1 '
                         '"Service does not exist."')
        self.assertEqual(run.line("SetupKitMergeFiles:"),
                         'SetupKitMergeFiles: mergefilesW("%s", 1 string) = -1' % self.win("missing.txt"))
        # The deferred forms, from their data alone (the log shows the path in the ANSI code
        # page: the folder's name as question marks).
        self.assertRegex(run.line("SetupKitCountDir (deferred):"), r'^SetupKitCountDir \(deferred\): '
                         r'CountDirW\(".*\\paths.txt"\) = 3$')
        self.assertEqual(run.line("SetupKitIsHttpRunning (deferred):"),
                         'SetupKitIsHttpRunning (deferred): IsHttpRunningW("127.0.0.1", %d) = 1' % self.port)
        self.assertRegex(run.line("SetupKitGetServerDependents (deferred):"), r'\) = 0 ""$')
        self.assertEqual(run.line("SetupKitGetHostName (deferred):"),
                         'SetupKitGetHostName (deferred): sk_gethostnameW() = 0 "%s"' % socket.gethostname())
        self.assertRegex(run.line("SetupKitMergeFiles (deferred):"), r', 3 strings\) = 0, old bytes kept in ')
        # The strings with the separator and the escape in them, whole.
        expected = merged(old, [b"b|c", b"a;^", b"Mid"])
        self.assertEqual(self.read(winelib.OUTSIDE, "lines.txt"), expected)
        self.assertEqual(self.read("results.txt"), expected)
        self.assertEqual(kept_files(), [])

    def test_immediate_merge_and_a_string_outside_the_code_page(self):
        old = b"zeta\r\nAlpha\r\n"
        for strings, rc, after in (("Gamma|delta", "0", merged(old, [b"Gamma", b"delta"])),
                                   ("ok|" + winelib.OUTSIDE, "-7", old)):
            with self.subTest(strings=strings):
                self.write(old, winelib.OUTSIDE, "lines.txt")
                run = self.install("now", SK_NOW="MergeFiles",
                                   SETUPKIT_MERGEFILES_FILE=self.win(winelib.OUTSIDE, "lines.txt"),
                                   SETUPKIT_MERGEFILES_STRINGS=strings)
                self.assertTrue(run.completed, run.lines)
                self.assertEqual(run.properties["SETUPKIT_MERGEFILES_RESULT"], rc)
                self.assertEqual(self.read(winelib.OUTSIDE, "lines.txt"), after)
                self.assertRegex(run.line("SetupKitMergeFiles:"), r', 2 strings\) = %s$' % rc)
                self.assertEqual(kept_files(), [])

    def test_misuse_fails_the_installation_with_its_log_line(self):
        self.write(b"a\r\n", "lines.txt")
        cases = [
            ({"SK_NOW": "CountDir"}, "SetupKitCountDir: SETUPKIT_COUNTDIR_FILE is missing"),
            ({"SK_NOW": "IsHttpRunning", "SETUPKIT_ISHTTPRUNNING_HOST": "127.0.0.1",
              "SETUPKIT_ISHTTPRUNNING_PORT": "http"},
             "SetupKitIsHttpRunning: SETUPKIT_ISHTTPRUNNING_PORT is not a port number (0 to 65535)"),
            ({"SK_NOW": "IsHttpRunning", "SETUPKIT_ISHTTPRUNNING_PORT": "80"},
             "SetupKitIsHttpRunning: SETUPKIT_ISHTTPRUNNING_HOST is missing"),
            ({"SK_NOW": "GetServerDependents"},
             "SetupKitGetServerDependents: SETUPKIT_GETSERVERDEPENDENTS_SERVICE is missing"),
            ({"SK_NOW": "MergeFiles", "SETUPKIT_MERGEFILES_FILE": self.win("lines.txt"),
              "SETUPKIT_MERGEFILES_STRINGS": "b|c^"},
             "SetupKitMergeFiles: SETUPKIT_MERGEFILES_STRINGS holds a string that ends in the escape character ^"),
            ({"SK_LATER": "CountDir", "SK_DATA_COUNTDIR": "SETUPKIT_COUNTDIR_FILE"},
             "SetupKitCountDir (deferred): CustomActionData is not KEY=value pairs separated by ;"),
            # Set as a property, not in the data: a deferred action does not see it.
            ({"SK_LATER": "CountDir", "SK_DATA_COUNTDIR": "OTHER=1",
              "SETUPKIT_COUNTDIR_FILE": self.win("lines.txt")},
             "SetupKitCountDir (deferred): SETUPKIT_COUNTDIR_FILE is missing from CustomActionData"),
        ]
        for properties, line in cases:
            with self.subTest(line=line):
                run = self.install("misuse", **properties)
                self.assertFalse(run.completed)
                self.assertEqual(run.lines, [line])
        self.assertEqual(self.read("lines.txt"), b"a\r\n")

    def test_failure_after_the_deferred_merge_puts_the_file_back(self):
        # Odd bytes: a lone LF, no final line end, a Ctrl-Z, trailing blanks.
        old = b"zeta \r\nAlpha\nmid\x1a\r\nlast"
        self.write(old, "lines.txt")
        run = self.install("rollback", SK_LATER="MergeFiles",
                           SK_DATA_MERGEFILES="SETUPKIT_MERGEFILES_FILE=%s;SETUPKIT_MERGEFILES_STRINGS=b|a"
                                              % self.win("lines.txt"),
                           SK_PROBE="%s|%s" % (self.win("lines.txt"), self.win("results.txt")),
                           SK_FAIL_AFTER_MERGE="1")
        self.assertFalse(run.completed)
        # The merge happened (the probe saw it), then the failure, then the rollback.
        self.assertNotEqual(self.read("results.txt"), old)
        self.assertIn(b"a\r\n", self.read("results.txt"))
        self.assertEqual([line.split(":")[0] for line in run.lines],
                         ["SetupKitMergeFilesToken", "SetupKitMergeFiles (deferred)", "SetupKitCountDir (deferred)",
                          "SetupKitMergeFilesRollback (rollback)"])
        self.assertRegex(run.lines[3], r'^SetupKitMergeFilesRollback \(rollback\): "%s" put back from ".*-01\.undo"$'
                         % re.escape(self.win("lines.txt")))
        self.assertEqual(self.read("lines.txt"), old)
        self.assertEqual(kept_files(), [])


class KeptCopies(PackageRuns, unittest.TestCase):
    """The deferred merge's copies for its rollback: one folder per installation, named by its
    token, which nothing planted steers, and which no other installation's copy enters."""
    package = "checks"

    def data(self, strings, name="lines.txt"):
        return "SETUPKIT_MERGEFILES_FILE=%s;SETUPKIT_MERGEFILES_STRINGS=%s" % (self.win(name), strings)

    def folders(self):
        return glob.glob(os.path.join(user_temp(), "setupkit-" + "[0-9a-f]" * 32))

    def tearDown(self):
        for path in kept_files():
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        super().tearDown()

    def test_two_merges_of_one_file_then_a_failure_put_back_the_file_as_before(self):
        old = b"zeta\r\nAlpha\r\n"
        self.write(old, "lines.txt")
        # What an earlier build would have applied: a copy and its .part at the names that
        # anyone could compute, planted by another account (the .part a hard link to a file of
        # theirs); neither is looked at.
        planted = old_kept_name(self.win("lines.txt"))
        self.write(b"planted\r\n", "theirs.txt")
        with open(planted, "wb") as f:
            f.write(b"planted\r\n")
        os.link(self.path("theirs.txt"), planted + ".part")
        as_nobody(planted)
        as_nobody(self.path("theirs.txt"))
        run = self.install("twice", SK_LATER="MergeFiles SecondMerge", SK_DATA_MERGEFILES=self.data("b"),
                           SK_DATA_SECONDMERGE=self.data("c"),
                           SK_PROBE="%s|%s" % (self.win("lines.txt"), self.win("results.txt")),
                           SK_FAIL_AFTER_MERGE="1")
        self.assertFalse(run.completed)
        self.assertEqual(self.read("results.txt"), merged(old, [b"b", b"c"]))
        self.assertEqual(self.read("lines.txt"), old)
        first, second = [line for line in run.lines if line.startswith("SetupKitMergeFiles (deferred)")]
        # Each merge keeps its own copy, with the text it wrote.
        kept = [re.search(r', old bytes kept in "(.*)"$', line).group(1) for line in (first, second)]
        self.assertRegex(kept[0], r"\\setupkit-[0-9a-f]{32}\\[0-9a-f]{8}-[0-9a-f]{16}-01\.undo$")
        self.assertEqual(kept[1], kept[0][:-8] + "-02.undo")
        # The second merge's rollback runs first and puts back what it found, then the first's
        # what the installation found.
        rollbacks = [line for line in run.lines if line.startswith("SetupKitMergeFilesRollback")]
        self.assertEqual(len(rollbacks), 2, run.lines)
        self.assertTrue(rollbacks[0].endswith('" put back from "%s"' % kept[1]), rollbacks[0])
        self.assertTrue(rollbacks[1].endswith('" put back from "%s"' % kept[0]), rollbacks[1])
        with open(planted, "rb") as f:
            self.assertEqual(f.read(), b"planted\r\n")
        self.assertEqual(self.read("theirs.txt"), b"planted\r\n")
        self.assertEqual(self.folders(), [])

    def test_a_copy_left_by_an_earlier_installation_is_never_applied(self):
        old = b"zeta\r\nAlpha\r\n"
        self.write(old, "lines.txt")
        # The first installation keeps its copy and ends without its commit, as one that was
        # stopped: its folder stays with the old bytes.
        run = self.install("earlier", SK_LATER="MergeFiles", SK_DATA_MERGEFILES=self.data("b"), SK_NO_COMMIT="1")
        self.assertTrue(run.completed, run.lines)
        [earlier] = self.folders()
        left = {name: open(os.path.join(earlier, name), "rb").read() for name in os.listdir(earlier)}
        self.assertEqual(len(left), 1)
        after = merged(old, [b"b"])
        self.assertEqual(self.read("lines.txt"), after)
        # The next one merges again and fails: its rollback puts back what it found, not the
        # earlier installation's bytes, and leaves that folder alone.
        run = self.install("later", SK_LATER="MergeFiles", SK_DATA_MERGEFILES=self.data("c"), SK_FAIL_AFTER_MERGE="1")
        self.assertFalse(run.completed)
        self.assertRegex(run.line("SetupKitMergeFilesRollback"), r'" put back from ".*-01\.undo"$')
        self.assertNotIn(os.path.basename(earlier), run.line("SetupKitMergeFilesRollback"))
        self.assertEqual(self.read("lines.txt"), after)
        self.assertEqual(self.folders(), [earlier])
        self.assertEqual({name: open(os.path.join(earlier, name), "rb").read() for name in os.listdir(earlier)}, left)

    def hold(self, name, plant, **properties):
        """An installation whose merge waits, with its token made, until plant(FOLDER) has
        put things where the installation's folder of copies will be."""
        ready, go = self.path(name + ".ready"), self.path(name + ".go")
        for path in (ready, go):
            if os.path.exists(path):
                os.unlink(path)
        args = ["msiexec", "/i", PACKAGES[self.package], "/qn", "/l*v", self.path(name + ".log"),
                "SK_HOLD=%s|%s" % (self.win(name + ".ready"), self.win(name + ".go"))]
        args += ["%s=%s" % kv for kv in properties.items()]
        p = subprocess.Popen(["wine"] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 120
            while not os.path.exists(ready) and p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.1)
            with open(ready, "rb") as f:
                plant(unix_path(f.read().decode("cp1252")))
            open(go, "wb").close()
            p.wait(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
        run = Run(self.path(name + ".log"))
        if run.completed:
            msiexec("/x", PACKAGES[self.package], self.path(name + "-x.log"))
        return run

    def test_a_folder_that_another_account_can_steer_is_never_used(self):
        old = b"zeta\r\nAlpha\r\n"

        def nobodys(folder):
            # Made by another account, with a copy of its own making inside.
            os.mkdir(folder)
            with open(os.path.join(folder, "planted.kept"), "wb") as f:
                f.write(b"planted\r\n")
            as_nobody(folder)

        def open_to_all(folder):
            os.mkdir(folder)
            os.chmod(folder, 0o777)

        cases = [(nobodys, "it is owned by another account"),
                 (open_to_all, "its DACL lets another account write in it")]
        for plant, why in cases:
            with self.subTest(why=why):
                self.write(old, "lines.txt")
                run = self.hold("planted", plant, SK_LATER="MergeFiles", SK_DATA_MERGEFILES=self.data("b"),
                                SK_FAIL_AFTER_MERGE="1")
                self.assertFalse(run.completed)
                self.assertRegex(run.line("SetupKitMergeFiles (deferred)"),
                                 r", 1 string\) = -6, old bytes cannot be kept \(%s\): file left as it was$" % re.escape(why))
                self.assertRegex(run.line("SetupKitMergeFilesRollback"),
                                 r'": not put back, the folder ".*\\setupkit-[0-9a-f]{32}\\" is refused: %s$'
                                 % re.escape(why))
                self.assertEqual(self.read("lines.txt"), old)
                [folder] = self.folders()
                shutil.rmtree(folder)

    def test_the_merges_need_the_installations_token(self):
        self.write(b"a\r\n", "lines.txt")
        # No token made; a token of the wrong form ahead of the one made (the first pair of a
        # key counts).
        for more, why in (({"SK_NO_TOKEN": "1"}, "is missing from CustomActionData"),
                          ({"SK_DATA_MERGEFILES": "SETUPKIT_MERGEFILES_TOKEN=0001ABFF102030405060708090A0B0CD;"
                                                  + self.data("b")},
                           "is not a token that SetupKitMergeFilesToken made")):
            with self.subTest(why=why):
                properties = dict({"SK_LATER": "MergeFiles", "SK_DATA_MERGEFILES": self.data("b")}, **more)
                run = self.install("token", **properties)
                self.assertFalse(run.completed)
                self.assertEqual([line for line in run.lines if not line.startswith("SetupKitMergeFilesToken:")],
                                 ["SetupKitMergeFiles (deferred): SETUPKIT_MERGEFILES_TOKEN " + why,
                                  "SetupKitMergeFilesRollback (rollback): SETUPKIT_MERGEFILES_TOKEN " + why])
        self.assertEqual(self.read("lines.txt"), b"a\r\n")
        self.assertEqual(kept_files(), [])


class Refused(PackageRuns, unittest.TestCase):
    """The tests' package with the test build of setupkitca.dll whose service manager refuses
    every open and whose temporary folder is not there."""
    package = "refused"

    def test_refused_service_manager_gives_minus_one_and_the_installation_goes_on(self):
        self.write(PATHS, "paths.txt")
        message = winelib.run(os.environ["SK_SYSMESSAGE"], ERROR_ACCESS_DENIED)[1].strip()
        text = bytes.fromhex(message.decode()).decode("cp1252").rstrip("\r\n")
        run = self.install("refused", SK_NOW="GetServerDependents CountDir", SK_LATER="GetServerDependents",
                           SETUPKIT_GETSERVERDEPENDENTS_SERVICE="RpcSs",
                           SK_DATA_GETSERVERDEPENDENTS="SETUPKIT_GETSERVERDEPENDENTS_SERVICE=RpcSs",
                           SETUPKIT_COUNTDIR_FILE=self.win("paths.txt"),
                           SK_PROBE="%s|%s" % (self.win("paths.txt"), self.win("results.txt")))
        self.assertTrue(run.completed, run.lines)
        self.assertEqual(run.properties["SETUPKIT_GETSERVERDEPENDENTS_RESULT"], "-1")
        self.assertEqual(run.properties["SETUPKIT_GETSERVERDEPENDENTS_TEXT"], text)
        self.assertEqual(run.properties["SETUPKIT_COUNTDIR_RESULT"], "3")
        self.assertRegex(run.line("SetupKitGetServerDependents (deferred):"), r'\) = -1 "')
        # The last deferred action ran.
        self.assertEqual(self.read("results.txt"), PATHS)

    def test_a_merge_whose_old_bytes_cannot_be_kept_leaves_the_file(self):
        old = b"zeta\r\nAlpha\r\n"
        self.write(old, "lines.txt")
        data = "SETUPKIT_MERGEFILES_FILE=%s;SETUPKIT_MERGEFILES_STRINGS=b|a" % self.win("lines.txt")
        run = self.install("unkept", SK_LATER="MergeFiles", SK_DATA_MERGEFILES=data)
        self.assertTrue(run.completed, run.lines)
        self.assertRegex(run.line("SetupKitMergeFiles (deferred):"),
                         r', 2 strings\) = -6, old bytes cannot be kept \(the folder for the copies cannot be made\): '
                         r'file left as it was$')
        self.assertEqual(self.read("lines.txt"), old)
        self.assertRegex(run.line("SetupKitMergeFilesCommit (commit):"), r': nothing kept, this installation has no folder of copies$')


if __name__ == "__main__":
    unittest.main()
