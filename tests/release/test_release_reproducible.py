"""Byte-identical rebuilds: two fresh clones of the commit under test, each built from nothing by
scripts/release in a folder of its own, give the same bytes in the library and NSIS zips (and so
in every binary), and the same sums for them in SHA256SUMS. The symbols zip holds the same PDBs
by name, GUID and age: the PDB files themselves carry ld's link time and the build folder."""
import os
import subprocess
import time
import unittest
import zipfile

import release
import test_release_symbols


def clone(folder):
    """A fresh clone of the source's commit in FOLDER."""
    commit = subprocess.run(["git", "-C", release.SOURCE, "rev-parse", "HEAD"], check=True,
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    subprocess.run(["git", "clone", "-q", "--no-checkout", release.SOURCE, folder], check=True)
    subprocess.run(["git", "-C", folder, "checkout", "-q", commit], check=True)
    return folder


def sums(folder):
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        return {name.lstrip("*"): s for s, name in (line.split(None, 1) for line in f.read().splitlines())}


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
        for kind in ("windows", "nsis"):
            with self.subTest(zip=kind):
                first, second = (release.zip_path(kind, o) for o in out)
                with open(first, "rb") as a, open(second, "rb") as b:
                    same = a.read() == b.read()
                if not same:
                    with zipfile.ZipFile(first) as a, zipfile.ZipFile(second) as b:
                        differ = [i.filename for i, j in zip(a.infolist(), b.infolist())
                                  if (i.filename, i.CRC, i.date_time) != (j.filename, j.CRC, j.date_time)]
                    self.fail("the two %s zips differ in %s" % (kind, differ or "their order or sizes"))
                name = os.path.basename(first)
                self.assertEqual(sums(out[0])[name], sums(out[1])[name])
        with self.subTest(zip="symbols"):
            identities = []
            for o in out:
                folders = test_release_symbols.unpack_all(self.addCleanup, o)
                test_release_symbols.check_pdbs_match(self, folders)
                with zipfile.ZipFile(release.zip_path("symbols", o)) as z:
                    pdbs = sorted(n for n in z.namelist() if n.endswith(".pdb"))
                identities.append([(n, test_release_symbols.pdb_identity(
                    os.path.join(folders["symbols"], n.split("/", 1)[1]))) for n in pdbs])
            self.assertEqual(identities[0], identities[1])
        # The zips' entries carry the commit's time.
        commit_time = int(subprocess.run(["git", "-C", builds[0], "log", "-1", "--format=%ct"], check=True,
                                         stdout=subprocess.PIPE, text=True).stdout)
        with zipfile.ZipFile(release.zip_path("windows", out[0])) as z:
            times = {i.date_time for i in z.infolist()}
        self.assertEqual(len(times), 1)
        self.assertEqual(times.pop()[:5], time.localtime(commit_time)[:5])


if __name__ == "__main__":
    unittest.main()
