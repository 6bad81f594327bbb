"""Paths outside the ANSI code page under Wine: the narrow forms cannot reach them (skcall hands
them the path as a Unicode installer does, converted to code page 1252) and fail as for a
missing file, leaving the file as it was."""
import os
import shutil
import tempfile
import unittest

import winelib


class NarrowFormsOnWidePaths(unittest.TestCase):
    def setUp(self):
        os.makedirs(winelib.WORK, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="wide-", dir=winelib.WORK)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.folder = os.path.join(self.dir, winelib.OUTSIDE)
        os.makedirs(self.folder)

    def fixture(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_count_and_merge_fail_as_for_a_missing_file(self):
        paths = self.fixture("paths.txt", b"C:\\dev\\io.dll\r\n")
        lines = self.fixture(winelib.OUTSIDE + ".txt", b"b\r\na\r\n")
        for args in (["CountDir", winelib.winpath(paths)], ["mergefiles", winelib.winpath(lines), "c"],
                     ["--ordinal", "mergefiles", winelib.winpath(lines)]):
            with self.subTest(args=args):
                rc, out, err = winelib.skcall(*args)
                self.assertEqual((rc, out[0]), (0, b"-1"), err)
        with open(lines, "rb") as f:
            self.assertEqual(f.read(), b"b\r\na\r\n")
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(["paths.txt", winelib.OUTSIDE + ".txt"]))
        # The same files by ASCII names are reached.
        plain = os.path.join(self.dir, "paths.txt")
        shutil.copy(paths, plain)
        rc, out, _ = winelib.skcall("CountDir", winelib.winpath(plain))
        self.assertEqual((rc, out[0]), (0, b"2"))


if __name__ == "__main__":
    unittest.main()
