"""The NSIS example installer (examples/nsis) as a client of setupkit.dll: built with makensis
against this tree's library, run silently under Wine against a local HTTP server and fixture
files, and checked by what it wrote for each export."""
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
TARGETS = {"x86": "x86-ansi", "x64": "amd64-unicode"}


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


def closed_port():
    """A loopback port that nothing listens on (taken from the system, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def host_name():
    return subprocess.run(["hostname"], stdout=subprocess.PIPE, check=True).stdout.strip().decode()


class Installer(unittest.TestCase):
    def setUp(self):
        os.makedirs(winelib.WORK, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="nsis-", dir=winelib.WORK)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def install(self, port, paths, lines, service):
        """Builds the installer with these values, runs it with /S; returns {name: (rc, text)}."""
        exe, results = self.path("demo.exe"), self.path("results.txt")
        defines = {"SK_TARGET": TARGETS[winelib.machine()],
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
        self.write("paths.txt", b"C:\\dev\\io.dll\r\nD:\\pub\\logo.png\r\nC:\\dev\\net.dll\r\n")
        self.write("lines.txt", b"b\r\na\r\n")
        found = self.install(server.server_address[1], self.path("paths.txt"),
                             self.path("lines.txt"), "RpcSs")
        # Wine's enumeration of dependents always reports none.
        self.check(found, {"sk_gethostname": ("0", host_name()),
                           "IsHttpRunning": ("1", ""),
                           "CountDir": ("4", ""),
                           "mergefiles": ("0", ""),
                           "sk_getServerDependents": ("0", "")})
        with open(self.path("lines.txt"), "rb") as f:
            merged = f.read()
        self.assertEqual(merged, b"a\r\nb\r\ndelta\r\nGamma\r\n")

    def test_failures_come_back_as_results(self):
        found = self.install(closed_port(), self.path("none.txt"), self.path("absent.txt"),
                             "NoSuchService")
        self.check(found, {"sk_gethostname": ("0", host_name()),
                           "IsHttpRunning": ("-1", ""),
                           "CountDir": ("-1", ""),
                           "mergefiles": ("-1", ""),
                           "sk_getServerDependents": ("-1", "Service does not exist.")})
        self.assertFalse(os.path.exists(self.path("absent.txt")))


if __name__ == "__main__":
    unittest.main()
