"""The NSIS example installer (examples/nsis) as a client of setupkit.dll: built with makensis
against this tree's library, run silently under Wine against a local HTTP server and fixture
files, and checked by what it wrote for each export. The ANSI installer calls the narrow forms;
the Unicode installers call the wide forms, here with fixtures in a folder and a service named
outside the ANSI code page."""
import http.server
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

import winelib

SCRIPT = os.path.join(os.environ.get("SK_SOURCE", ""), "examples", "nsis", "setupkit-demo.nsi")
# The installers built for each tree's library.
TARGETS = {"x86": ["x86-ansi", "x86-unicode"], "x64": ["amd64-unicode"]}


class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        # The probe ends its request with a zero byte after the blank line: take it in, so
        # that closing the connection with unread data does not reset it under the reply.
        self.connection.settimeout(1.0)
        try:
            self.rfile.read1(64)
        except OSError:
            pass
        body = b"ok\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def closed_port(test):
    """A loopback port that nothing listens on: bound, never listening, until TEST ends, so that a
    connection to it is refused and no other test's listener can take it meanwhile."""
    s = socket.socket()
    test.addCleanup(s.close)
    s.bind(("127.0.0.1", 0))
    return s.getsockname()[1]


def host_name():
    return subprocess.run(["hostname"], stdout=subprocess.PIPE, check=True).stdout.strip().decode()


class Installer(unittest.TestCase):
    def setUp(self):
        os.makedirs(winelib.WORK, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="nsis-", dir=winelib.WORK)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name, target):
        """A fixture's path: in a folder of its own for a Unicode installer."""
        folder = os.path.join(self.dir, winelib.OUTSIDE) if unicode(target) else self.dir
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def install(self, target, port, paths, lines, service):
        """Builds the installer with these values, runs it with /S; returns {name: (rc, text)}."""
        exe, results = os.path.join(self.dir, "demo.exe"), os.path.join(self.dir, "results.txt")
        defines = {"SK_TARGET": target,
                   "SETUPKIT_DLL": winelib.binary("setupkit.dll"),
                   "OUTFILE": exe,
                   "RESULTS": winelib.winpath(results),
                   "HTTP_HOST": "127.0.0.1",
                   "HTTP_PORT": port,
                   "PATH_LIST": winelib.winpath(paths),
                   "LINE_SET": winelib.winpath(lines),
                   "SERVICE": service}
        build = subprocess.run(["makensis", "-V2"] + ["-D%s=%s" % kv for kv in defines.items()]
                               + [SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(build.returncode, 0, build.stdout.decode(errors="replace"))
        rc, _, _ = winelib.run(exe, "/S", timeout=150)
        self.assertEqual(rc, 0)
        found = {}
        with open(results, "rb") as f:
            for line in f.read().decode("latin-1").split("\r\n"):
                if "=" in line and "|" in line:
                    name, rest = line.split("=", 1)
                    code, text = rest.split("|", 1)
                    found[name] = (code, text)
        return found

    def check(self, found, expected):
        self.assertEqual(found.pop("unloaded"), ("1", ""), "the library stayed loaded")
        for name, answer in expected.items():
            with self.subTest(export=name):
                self.assertEqual(found[name], answer)
        self.assertEqual(set(found), set(expected))

    def test_every_export_on_its_main_path(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(thread.join, 10)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        for target in TARGETS[winelib.machine()]:
            with self.subTest(target=target):
                paths, lines = self.path("paths.txt", target), self.path("lines.txt", target)
                self.write(paths, b"C:\\dev\\io.dll\r\nD:\\pub\\logo.png\r\nC:\\dev\\net.dll\r\n")
                self.write(lines, b"b\r\na\r\n")
                # Only the wide form can name the service of the prefix named outside the code
                # page; Wine's enumeration of dependents always reports none.
                service = winelib.OUTSIDE_SERVICE if unicode(target) else "RpcSs"
                found = self.install(target, server.server_address[1], paths, lines, service)
                self.check(found, {"sk_gethostname": ("0", host_name()),
                                   "IsHttpRunning": ("1", ""),
                                   "CountDir": ("4", ""),
                                   "mergefiles": ("0", ""),
                                   "sk_getServerDependents": ("0", "")})
                with open(lines, "rb") as f:
                    merged = f.read()
                self.assertEqual(merged, b"a\r\nb\r\ndelta\r\nGamma\r\n")

    def test_failures_come_back_as_results(self):
        for target in TARGETS[winelib.machine()]:
            with self.subTest(target=target):
                absent = self.path("absent.txt", target)
                found = self.install(target, closed_port(self), self.path("none.txt", target), absent,
                                     "NoSuchService")
                self.check(found, {"sk_gethostname": ("0", host_name()),
                                   "IsHttpRunning": ("-1", ""),
                                   "CountDir": ("-1", ""),
                                   "mergefiles": ("-1", ""),
                                   "sk_getServerDependents": ("-1", "Service does not exist.")})
                self.assertFalse(os.path.exists(absent))


def unicode(target):
    return not target.endswith("-ansi")


if __name__ == "__main__":
    unittest.main()
