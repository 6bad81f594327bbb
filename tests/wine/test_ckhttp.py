"""IsHttpRunning of setupkit.dll under Wine, through skcall, against scripted peers and real
servers on 127.0.0.1. Every peer and server is stopped by the test that started it."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import winelib

REQUEST = b"GET / HTTP/1.0\n\n\x00"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Peer:
    """A thread that listens on a free loopback port, takes one connection, plays its script
    (("take",), ("send", bytes), ("pause", seconds), ("close",)), and keeps every byte that it
    receives until the probe closes. Its waits are bounded; stop() ends it on every path."""

    def __init__(self, script):
        self.script = script
        self.received = b""
        self.stopping = threading.Event()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _readable(self, conn, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self.stopping.is_set():
            try:
                data = conn.recv(256)
            except socket.timeout:
                continue
            except OSError:
                return False
            if not data:
                return False
            self.received += data
            return True
        return False

    def _run(self):
        conn = None
        deadline = time.monotonic() + 60
        while conn is None and time.monotonic() < deadline and not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                pass
        if conn is None:
            return
        conn.settimeout(0.1)
        try:
            for step in self.script:
                if step[0] == "take":
                    while len(self.received) < len(REQUEST) and self._readable(conn, 10):
                        pass
                elif step[0] == "send":
                    conn.sendall(step[1])
                elif step[0] == "pause":
                    time.sleep(step[1])
                elif step[0] == "close":
                    return
            while self._readable(conn, 60):
                pass
        finally:
            conn.close()

    def stop(self):
        self.stopping.set()
        self.thread.join(10)
        self.listener.close()

    def wait(self):
        """Waits for the peer to end (it ends when the probe closes); what it received."""
        self.thread.join(65)
        return self.received


def probe(host, port):
    rc, lines, _ = winelib.skcall("IsHttpRunning", host, str(port), timeout=120)
    if rc != 0:
        raise AssertionError("skcall exited with %d: %r" % (rc, lines))
    return int(lines[0])


def peer_script(steps):
    """A script of the table shared with the native suite (httppeers.json), as Peer plays it."""
    script = []
    for step in steps:
        if step[0] == "send":
            script.append(("send", winelib.tables.text(step[1])))
        elif step[0] == "pause":
            script.append(("pause", step[1] / 1000))
        else:
            script.append((step[0],))
    return script


CASES = [(c["name"], peer_script(c["script"]), c["result"], c["asked"])
         for c in winelib.tables.load("httppeers")]


class ScriptedPeers(unittest.TestCase):
    def test_replies(self):
        for name, script, expected, asked in CASES:
            with self.subTest(peer=name):
                peer = Peer(script)
                try:
                    self.assertEqual(probe("127.0.0.1", peer.port), expected)
                    # The 17 bytes of the request, or nothing, over the whole connection.
                    self.assertEqual(peer.wait(), REQUEST if asked else b"")
                finally:
                    peer.stop()

    def test_nothing_listening(self):
        with socket.socket() as s:   # bound, never listening: connections are refused
            s.bind(("127.0.0.1", 0))
            self.assertEqual(probe("127.0.0.1", s.getsockname()[1]), -1)

    def test_unresolvable_name(self):
        self.assertEqual(probe("no-such-host.invalid", 80), -1)

    def test_by_ordinal(self):
        peer = Peer([("take",), ("send", b"HTTP/1.0 200 OK\r\n")])
        try:
            rc, lines, _ = winelib.skcall("--ordinal", "IsHttpRunning", "127.0.0.1", str(peer.port))
            self.assertEqual((rc, lines[0]), (0, b"1"))
        finally:
            peer.stop()

    def test_wide_form(self):
        # A plain ASCII host is probed as by the narrow form, by name and by ordinal.
        for flags in ([], ["--ordinal"]):
            with self.subTest(flags=flags):
                peer = Peer([("take",), ("send", b"HTTP/1.0 200 OK\r\n")])
                try:
                    rc, lines, _ = winelib.skcall(*flags, "IsHttpRunningW", "127.0.0.1", str(peer.port))
                    self.assertEqual((rc, lines[0]), (0, b"1"))
                    self.assertEqual(peer.wait(), REQUEST)
                finally:
                    peer.stop()
        # Any other host gives -1 and no connection; the narrow form gets the best fit.
        peer = Peer([("take",), ("send", b"HTTP/1.0 200 OK\r\n")])
        try:
            for export in ("IsHttpRunningW", "IsHttpRunning"):
                with self.subTest(export=export):
                    rc, lines, _ = winelib.skcall(export, winelib.OUTSIDE, str(peer.port))
                    self.assertEqual((rc, lines[0]), (0, b"-1"))
            rc, lines, _ = winelib.skcall("IsHttpRunningW", "127.0.0.\u0661", str(peer.port))
            self.assertEqual((rc, lines[0]), (0, b"-1"))
        finally:
            peer.stop()


class Server:
    """A real server started on a free loopback port; stopped on every path."""

    def __init__(self, argv_for_port, cwd=None):
        self.port = free_port()
        self.proc = subprocess.Popen(argv_for_port(self.port), cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while True:
            if self.proc.poll() is not None:
                raise AssertionError("server ended at once: %r" % (argv_for_port(self.port),))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    self.stop()
                    raise AssertionError("server did not listen on %d" % self.port)
                time.sleep(0.1)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)


class RealServers(unittest.TestCase):
    def test_python_http_server(self):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root, True)
        server = Server(lambda p: [sys.executable, "-m", "http.server", str(p), "--bind", "127.0.0.1",
                                   "--directory", root])
        self.addCleanup(server.stop)
        self.assertEqual(probe("127.0.0.1", server.port), 1)
        # The figure: one probe of a live local server, Wine's own start included.
        start = time.monotonic()
        rc, _, _ = winelib.skcall("IsHttpRunning", "127.0.0.1", str(server.port))
        print("\nprobe of http.server under Wine: %.2f s (skcall run included)" % (time.monotonic() - start),
              file=sys.stderr)
        self.assertEqual(rc, 0)

    @unittest.skipUnless(shutil.which("redis-server"), "redis-server is not installed")
    def test_redis_server(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        server = Server(lambda p: ["redis-server", "--port", str(p), "--bind", "127.0.0.1", "--save", "",
                                   "--appendonly", "no"], cwd=work)
        self.addCleanup(server.stop)
        self.assertEqual(probe("127.0.0.1", server.port), 0)


if __name__ == "__main__":
    unittest.main()
