"""Byte-identical rebuilds: two fresh clones of the commit under test, each built from nothing by
scripts/release in a folder of its own, give the same bytes in all three zips (and so in every
binary and every PDB) and the same SHA256SUMS."""
import os
import re
import subprocess
import time
import unittest
import zipfile

import release


def clone(folder):
    """A fresh clone of the source's commit in FOLDER."""
    commit = subprocess.run(["git", "-C", release.SOURCE, "rev-parse", "HEAD"], check=True,
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    subprocess.run(["git", "clone", "-q", "--no-checkout", release.SOURCE, folder], check=True)
    subprocess.run(["git", "-C", folder, "checkout", "-q", commit], check=True)
    return folder


class Reproducible(unittest.TestCase):
    def test_two_clones_give_identical_zips(self):
        root = release.fresh_folder(self.addCleanup, "twice")
        builds = [clone(os.path.join(root, name)) for name in ("first", "second")]
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        runs = [subprocess.Popen([os.path.join(b, "scripts", "release")], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, env=env) for b in builds]
        for build, run in zip(builds, runs):
            output = run.communicate(timeout=600)[0]
            self.assertEqual(run.returncode, 0, output.decode(errors="replace")[-3000:])
        out = [os.path.join(b, "build", "release") for b in builds]
        for kind in ("windows", "nsis", "symbols"):
            with self.subTest(zip=kind):
                first, second = (release.zip_path(kind, o) for o in out)
                with open(first, "rb") as a, open(second, "rb") as b:
                    same = a.read() == b.read()
                if not same:
                    with zipfile.ZipFile(first) as a, zipfile.ZipFile(second) as b:
                        differ = [i.filename for i, j in zip(a.infolist(), b.infolist())
                                  if (i.filename, i.CRC, i.date_time) != (j.filename, j.CRC, j.date_time)]
                    self.fail("the two %s zips differ in %s" % (kind, differ or "their order or sizes"))
        with open(os.path.join(out[0], "SHA256SUMS"), "rb") as a, \
                open(os.path.join(out[1], "SHA256SUMS"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        # The zips' entries carry the commit's time, and so does every PDB as its time of link
        # (the two builds, side by side, may well link in the same second of the clock).
        commit_time = int(subprocess.run(["git", "-C", builds[0], "log", "-1", "--format=%ct"], check=True,
                                         stdout=subprocess.PIPE, text=True).stdout)
        with zipfile.ZipFile(release.zip_path("windows", out[0])) as z:
            times = {i.date_time for i in z.infolist()}
        self.assertEqual(len(times), 1)
        self.assertEqual(times.pop()[:5], time.localtime(commit_time)[:5])
        symbols = release.unpack("symbols", release.fresh_folder(self.addCleanup, "pdbs"), out[0])
        pdbs = [os.path.join(f, n) for f, _, names in os.walk(symbols) for n in names if n.endswith(".pdb")]
        self.assertTrue(pdbs)
        for pdb in pdbs:
            with self.subTest(pdb=os.path.relpath(pdb, symbols)):
                dump = subprocess.run(["llvm-pdbutil", "dump", "--summary", pdb], stdout=subprocess.PIPE,
                                      check=True, text=True).stdout
                self.assertEqual(int(re.search(r"Signature: (\d+)", dump).group(1)), commit_time)


if __name__ == "__main__":
    unittest.main()
