"""scripts/release --sign: with a throwaway self-signed certificate made by openssl, every binary
of both zips carries an Authenticode signature that osslsigncode verifies (SHA-256, the digest
recomputed, the certificate taken as the trusted root), and its version resource still reads;
the password reaches osslsigncode from the environment only. No time stamp without --timestamp;
with it, every binary is countersigned by the server given (here a local one, openssl ts)."""
import http.server
import os
import subprocess
import tempfile
import threading
import unittest

import listing
import release

PASSWORD = "throwaway pass; with spaces"


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)


TSA_CONFIG = """[ req ]
distinguished_name = dn
[ dn ]
[ tsa_ext ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = %s
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
"""


def time_stamp_server(folder):
    """An RFC 3161 time-stamp server on 127.0.0.1 that answers with openssl ts -reply, its
    certificate made in FOLDER: (server, its URL, its certificate, and a list that gets each
    request's (content type, whether it was answered))."""
    config = os.path.join(folder, "tsa.cnf")
    with open(config, "w") as f:
        f.write(TSA_CONFIG % os.path.join(folder, "tsa.serial"))
    with open(os.path.join(folder, "tsa.serial"), "w") as f:
        f.write("01\n")
    key, cert = os.path.join(folder, "tsa-key.pem"), os.path.join(folder, "tsa-cert.pem")
    made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                "-days", "2", "-subj", "/CN=setupkit test time stamps", "-config", config,
                "-extensions", "tsa_ext"])
    assert made.returncode == 0, made.stdout.decode(errors="replace")
    requests = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            with tempfile.TemporaryDirectory(dir=folder) as work:
                query_file, reply_file = os.path.join(work, "query.tsq"), os.path.join(work, "reply.tsr")
                with open(query_file, "wb") as f:
                    f.write(query)
                reply = run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query_file,
                             "-inkey", key, "-signer", cert, "-out", reply_file])
                data = b""
                if reply.returncode == 0:
                    with open(reply_file, "rb") as f:
                        data = f.read()
            requests.append((self.headers.get("Content-Type"), bool(data)))
            self.send_response(200 if data else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1], cert, requests


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = release.fresh_folder(cls.addClassCleanup, "signing")
        cls.cert = os.path.join(cls.work, "cert.pem")
        key = os.path.join(cls.work, "key.pem")
        cls.pfx = os.path.join(cls.work, "signer.pfx")
        for args in (["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                      "-out", cls.cert, "-days", "2", "-subj", "/CN=setupkit release test"],
                     ["openssl", "pkcs12", "-export", "-inkey", key, "-in", cls.cert, "-out", cls.pfx,
                      "-passout", "env:SK_SIGN_PASSWORD"]):
            made = run(args, env=dict(os.environ, SK_SIGN_PASSWORD=PASSWORD))
            assert made.returncode == 0, made.stdout.decode(errors="replace")
        cls.out = os.path.join(cls.work, "release")
        cls.made = run([os.path.join(release.SOURCE, "scripts", "release"), "--sign", cls.pfx, "--out", cls.out],
                       env=dict(os.environ, SK_SIGN_PASSWORD=PASSWORD))

    def test_every_binary_is_signed_and_keeps_its_version(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout.decode(errors="replace")[-3000:])
        self.assertNotIn(PASSWORD.encode(), self.made.stdout)
        version = release.version()
        for kind, names in (("windows", listing.WINDOWS), ("nsis", listing.NSIS)):
            folder = release.unpack(kind, release.fresh_folder(self.addCleanup, kind), self.out)
            for name in listing.binaries(names):
                with self.subTest(binary=name):
                    path = os.path.join(folder, name)
                    verify = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", path])
                    text = verify.stdout.decode(errors="replace")
                    self.assertEqual(verify.returncode, 0, text)
                    self.assertIn("Signature verification: ok", text)
                    self.assertIn("Message digest algorithm  : SHA256", text)
                    self.assertIn("Subject: /CN=setupkit release test", text)
                    self.assertIn("Timestamp is not available", text)
                    found = release.version_resource(path)
                    self.assertIsNotNone(found)
                    self.assertEqual(found[:2], (version, version))

    def test_a_wrong_password_signs_nothing(self):
        out = os.path.join(self.work, "refused")
        made = run([os.path.join(release.SOURCE, "scripts", "release"), "--sign", self.pfx, "--out", out],
                   env=dict(os.environ, SK_SIGN_PASSWORD="not it"))
        self.assertNotEqual(made.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(out, "SHA256SUMS")))

    def test_a_time_stamp_server_countersigns_every_binary(self):
        server, url, tsa_cert, requests = time_stamp_server(self.work)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        out = os.path.join(self.work, "stamped")
        made = run([os.path.join(release.SOURCE, "scripts", "release"), "--sign", self.pfx, "--timestamp", url,
                    "--out", out], env=dict(os.environ, SK_SIGN_PASSWORD=PASSWORD, no_proxy="127.0.0.1"))
        self.assertEqual(made.returncode, 0, made.stdout.decode(errors="replace")[-3000:])
        names = [(kind, name) for kind, names in (("windows", listing.WINDOWS), ("nsis", listing.NSIS))
                 for name in listing.binaries(names)]
        self.assertEqual(requests, [("application/timestamp-query", True)] * len(names))
        folders = {kind: release.unpack(kind, release.fresh_folder(self.addCleanup, kind), out)
                   for kind in ("windows", "nsis")}
        for kind, name in names:
            with self.subTest(binary=name):
                verify = run(["osslsigncode", "verify", "-CAfile", self.cert, "-TSA-CAfile", tsa_cert,
                              "-in", os.path.join(folders[kind], name)])
                text = verify.stdout.decode(errors="replace")
                self.assertEqual(verify.returncode, 0, text)
                self.assertIn("Timestamp Server Signature verification: ok", text)
                self.assertIn("Subject: /CN=setupkit test time stamps", text)

    def test_a_time_stamp_needs_a_signature(self):
        made = run([os.path.join(release.SOURCE, "scripts", "release"), "--timestamp", "http://127.0.0.1:9/",
                    "--out", os.path.join(self.work, "unsigned")])
        self.assertEqual(made.returncode, 2)
        self.assertFalse(os.path.exists(os.path.join(self.work, "unsigned", "SHA256SUMS")))


if __name__ == "__main__":
    unittest.main()
