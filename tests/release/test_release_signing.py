"""scripts/release --sign: with a throwaway self-signed certificate made by openssl, every binary
of both zips carries an Authenticode signature that osslsigncode verifies (SHA-256, the digest
recomputed, the certificate taken as the trusted root), and its version resource still reads;
the password reaches osslsigncode from the environment only."""
import os
import subprocess
import unittest

import listing
import release

PASSWORD = "throwaway pass; with spaces"


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)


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
                    found = release.version_resource(path)
                    self.assertIsNotNone(found)
                    self.assertEqual(found[:2], (version, version))

    def test_a_wrong_password_signs_nothing(self):
        out = os.path.join(self.work, "refused")
        made = run([os.path.join(release.SOURCE, "scripts", "release"), "--sign", self.pfx, "--out", out],
                   env=dict(os.environ, SK_SIGN_PASSWORD="not it"))
        self.assertNotEqual(made.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(out, "SHA256SUMS")))


if __name__ == "__main__":
    unittest.main()
