"""mergefiles in setupkit.dll, called through skcall.exe under Wine: here the real run-time's
text mode turns CR LF into LF on reading and LF into CR LF on writing."""
import os
import shutil
import tempfile
import unittest

import winelib


def lines(*texts):
    return b"".join(t + b"\r\n" for t in texts)


class Merge(unittest.TestCase):
    def setUp(self):
        os.makedirs(winelib.WORK, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="merge-", dir=winelib.WORK)
        self.file = os.path.join(self.dir, "lines.txt")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def merge(self, before, *strings, ordinal=False, version=None):
        """Runs the merge on a file holding BEFORE (None: no file); returns (result, bytes after)."""
        if os.path.exists(self.file):
            os.remove(self.file)
        if before is not None:
            with open(self.file, "wb") as f:
                f.write(before)
        args = (["--ordinal"] if ordinal else []) + ["mergefiles", winelib.winpath(self.file)]
        rc, out, _ = winelib.skcall(*(args + list(strings)), version=version)
        self.assertEqual(rc, 0)
        after = None
        if os.path.exists(self.file):
            with open(self.file, "rb") as f:
                after = f.read()
        # No new file is left behind in the folder.
        self.assertEqual(sorted(os.listdir(self.dir)), ["lines.txt"] if after is not None else [])
        return int(out[0]), after

    def test_cases(self):
        many = [b"line %05d" % ((i * 7919) % 5000) for i in range(5000)]
        cases = [
            ("b and a with C", lines(b"b", b"a"), [b"C"], 0, lines(b"a", b"b", b"C")),
            ("LF only, no last line end", b"b\nc\na", [], 0, lines(b"a", b"b", b"c")),
            ("lone CR stays", b"b\rx\r\na\r", [], 0, lines(b"a\r", b"b\rx")),
            ("empty lines and Ctrl-Z", b"\r\nb\r\n\r\na\x1ajunk\r\n", [], 0, lines(b"a", b"b")),
            ("runs of 3 and 2", lines(b"x", b"y", b"x", b"y"), [b"x"], 0, lines(b"x", b"x", b"y")),
            ("order around _", lines(b"xay", b"abcd"), [b"x_y", b"abc"], 0,
             lines(b"abc", b"abcd", b"x_y", b"xay")),
            ("more than 2,048 lines", b"\r\n".join(many), [b"line 99999"], 0,
             lines(*sorted(many)) + lines(b"line 99999")),
            ("zero-length file", b"", [b"a"], -3, b""),
            ("leading Ctrl-Z", b"\x1ab\r\n", [b"a"], -3, b"\x1ab\r\n"),
            ("missing file", None, [b"a"], -1, None),
        ]
        for name, before, strings, result, after in cases:
            with self.subTest(name):
                rc, now = self.merge(before, *[s.decode("latin-1") for s in strings])
                self.assertEqual(rc, result)
                self.assertEqual(now, after)

    def test_case_only_duplicate_leaves_one_form(self):
        rc, now = self.merge(lines(b"Setup"), "SETUP")
        self.assertEqual(rc, 0)
        self.assertIn(now, (lines(b"Setup"), lines(b"SETUP")))

    def test_by_ordinal_and_on_the_95_family(self):
        for kwargs in ({"ordinal": True}, {"version": "win98"}, {"version": "winxp"}):
            with self.subTest(**kwargs):
                rc, now = self.merge(lines(b"b", b"a", b"b"), "C", **kwargs)
                self.assertEqual(rc, 0)
                self.assertEqual(now, lines(b"a", b"b", b"C"))


if __name__ == "__main__":
    unittest.main()
