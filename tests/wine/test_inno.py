"""The Inno Setup example (examples/inno) as a client of setupkit.dll: compiled with ISCC under
Wine against this tree's library, its setup run very silently under Wine on an X display of
its own (Xvfb, started for the test and stopped after it), against a local HTTP server and
fixture files, and checked by the results file that the script wrote and setup's log."""
import os
import subprocess
import tempfile
import unittest

import test_nsis
import test_nsplugin
import winelib

SCRIPT = os.path.join(os.environ.get("SK_SOURCE", ""), "examples", "inno", "setupkit-demo.iss")
ISCC = os.environ.get("SK_ISCC", "")
WIDE = test_nsplugin.WIDE


def start_display():
    """An Xvfb server on a free display number; returns (process, ':N')."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp"],
                              pass_fds=(write,), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as f:
        while not number.endswith(b"\n"):
            piece = f.read(1)
            if not piece:
                break
            number += piece
    if not number.strip().isdigit():
        server.kill()
        server.wait(10)
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number.strip().decode()


def build_and_run(case, folder, script, exe, defines, display):
    """Compiles SCRIPT with ISCC under Wine and these defines into FOLDER, runs its setup EXE
    very silently on the X DISPLAY; returns setup's log. Fails CASE when either fails."""
    # The wide names go through the command line: Wine reads it in the locale's charset.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    with tempfile.TemporaryFile() as out:
        build = subprocess.run(["wine", ISCC, "/Q", "/O" + winelib.winpath(folder)]
                               + ["/D%s=%s" % kv for kv in defines.items()]
                               + [winelib.winpath(script)],
                               stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               env=env, timeout=120)
        out.seek(0)
        case.assertEqual(build.returncode, 0, out.read().decode(errors="replace"))
    env["DISPLAY"] = display
    log = os.path.join(folder, "setup.log")
    with tempfile.TemporaryFile() as out:
        run = subprocess.run(["wine", os.path.join(folder, exe), "/VERYSILENT",
                              "/SUPPRESSMSGBOXES", "/NORESTART", "/LOG=" + winelib.winpath(log)],
                             stdout=out, stderr=out, stdin=subprocess.DEVNULL, env=env,
                             timeout=180)
        out.seek(0)
        case.assertEqual(run.returncode, 0, out.read().decode(errors="replace"))
    with open(log, "rb") as f:
        return f.read().decode("utf-8", errors="replace")


class Setup(winelib.WorkFolder, unittest.TestCase):
    FOLDER_PREFIX = "inno-"

    @classmethod
    def setUpClass(cls):
        # Setup shows windows even when very silent, so it needs a display. The prefix's
        # default desktop was made without one (by wineboot): the setup gets a desktop of its
        # own, whose window process starts on this display.
        cls.display, cls.display_name = start_display()
        for key, name, value in ((r"HKCU\Software\Wine\AppDefaults\setupkit-demo.exe\Explorer",
                                  "Desktop", "setupkit-demo"),
                                 (r"HKCU\Software\Wine\Explorer\Desktops", "setupkit-demo",
                                  "640x480")):
            rc, _, _ = winelib.run("reg", "add", key, "/v", name, "/d", value, "/f")
            if rc != 0:
                cls.tearDownClass()
                raise RuntimeError("reg add failed: %d" % rc)

    @classmethod
    def tearDownClass(cls):
        cls.display.terminate()
        cls.display.wait(10)

    def install(self, port, service):
        """Compiles the example with these values, runs its setup; returns ({name: [rc, text]},
        setup's log). The A forms use the ASCII fixtures, the W forms those under ΩЖ漢."""
        defines = {"SetupkitDll": winelib.winpath(winelib.binary("setupkit.dll")),
                   "Results": winelib.winpath(self.path("results.txt")),
                   "HttpHost": "127.0.0.1",
                   "HttpPort": port,
                   "PathList": winelib.winpath(self.path("paths.txt")),
                   "LineSet": winelib.winpath(self.path("lines.txt")),
                   "PathListW": winelib.winpath(self.path(WIDE, "paths.txt")),
                   "LineSetW": winelib.winpath(self.path(WIDE, "lines.txt")),
                   "Service": service}
        text = build_and_run(self, self.dir, SCRIPT, "setupkit-demo.exe", defines, self.display_name)
        found = {}
        if os.path.exists(self.path("results.txt")):
            found = test_nsplugin.read_lines(self.path("results.txt"))
        return found, text

    def check(self, found, log, expected):
        # Setup exits 0 even when [Code] raised an exception: the log tells.
        self.assertFalse("raised an exception" in log, log[log.rfind("Installation process"):])
        self.assertEqual(found.pop("done"), ["0", ""], "the calls did not all run")
        self.assertEqual(found, expected)

    def fixtures(self):
        for where in ((), (WIDE,)):
            self.write(b"C:\\dev\\io.dll\r\nD:\\pub\\logo.png\r\nC:\\dev\\net.dll\r\n",
                       *where, "paths.txt")
            self.write(b"b\r\na\r\n", *where, "lines.txt")

    def test_every_export_on_its_main_path(self):
        server = test_nsplugin.serve(self)
        self.fixtures()
        found, log = self.install(server.server_address[1], "RpcSs")
        host = test_nsis.host_name()
        # Wine's enumeration of dependents always reports none.
        expected = {"sk_gethostname": ["0", host], "IsHttpRunning": ["1", ""],
                    "CountDir": ["4", ""], "mergefiles": ["0", ""],
                    "sk_getServerDependents": ["0", ""]}
        expected.update({name + "W": answer for name, answer in expected.items()})
        self.check(found, log, expected)
        self.assertEqual(self.read("lines.txt"), b"a\r\nb\r\ndelta\r\nGamma\r\n")
        self.assertEqual(self.read(WIDE, "lines.txt"), b"a\r\nb\r\nEpsilon\r\nzeta\r\n")

    def test_failures_come_back_as_results(self):
        found, log = self.install(test_nsis.closed_port(self), "NoSuchService")
        host = test_nsis.host_name()
        missing = "Service does not exist.\r\n"
        expected = {"sk_gethostname": ["0", host], "IsHttpRunning": ["-1", ""],
                    "CountDir": ["-1", ""], "mergefiles": ["-1", ""],
                    "sk_getServerDependents": ["-1", missing]}
        expected.update({name + "W": answer for name, answer in expected.items()})
        self.check(found, log, expected)
        self.assertFalse(os.path.exists(self.path("lines.txt")))


if __name__ == "__main__":
    unittest.main()
