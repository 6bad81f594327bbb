"""CountDir in setupkit.dll under Wine: path lists read through the Windows run-time's text
mode, called by name and by ordinal through skcall.exe."""
import os
import tempfile
import unittest

import winelib

# The native suite's path lists and counts.
FIXTURES = [(c["what"], winelib.tables.text(c["text"]), c["count"]) for c in winelib.tables.load("countdir")]


class CountDirUnderWine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=winelib.WORK or None)

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def count(self, content, *flags):
        path = os.path.join(self.dir, "paths.txt")
        with open(path, "wb") as f:
            f.write(content)
        rc, lines, _ = winelib.skcall(*flags, "CountDir", winelib.winpath(path))
        self.assertEqual(rc, 0)
        return int(lines[0])

    def test_fixtures(self):
        for what, content, expected in FIXTURES:
            with self.subTest(what):
                self.assertEqual(self.count(content), expected)

    def test_by_ordinal_and_growth(self):
        content = b"".join(b"C:\\directory%d\\f.txt\r\n" % i for i in range(3000))
        self.assertEqual(self.count(content, "--ordinal"), 3001)

    def test_missing_file(self):
        rc, lines, _ = winelib.skcall("CountDir", winelib.winpath(os.path.join(self.dir, "none.txt")))
        self.assertEqual(rc, 0)
        self.assertEqual(lines[0], b"-1")
        rc, lines, _ = winelib.skcall("CountDir", winelib.winpath(self.dir))
        self.assertEqual(lines[0], b"-1")

    def test_wide_form_opens_a_name_outside_the_code_page(self):
        path = os.path.join(self.dir, winelib.OUTSIDE + ".txt")
        with open(path, "wb") as f:
            f.write(FIXTURES[0][1])
        for flags in ([], ["--ordinal"]):
            with self.subTest(flags=flags):
                rc, lines, _ = winelib.skcall(*flags, "CountDirW", winelib.winpath(path))
                self.assertEqual(rc, 0)
                self.assertEqual(int(lines[0]), FIXTURES[0][2])


if __name__ == "__main__":
    unittest.main()
