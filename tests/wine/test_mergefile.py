"""mergefiles in setupkit.dll, called through skcall.exe under Wine: the lines as the real
run-time's text mode reads and writes them, and the file rewritten in place where a replace
by a new file could not go."""
import os
import shutil
import subprocess
import tempfile
import time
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
        rc, out, err = winelib.skcall(*(args + list(strings)), version=version)
        self.assertEqual(rc, 0, err)
        after = None
        if os.path.exists(self.file):
            with open(self.file, "rb") as f:
                after = f.read()
        # No new file is left behind in the folder.
        self.assertEqual(sorted(os.listdir(self.dir)), ["lines.txt"] if after is not None else [])
        return int(out[0]), after

    def test_cases(self):
        """The native suite's table, and a file of more lines than the first line table holds.
        The list's strings reach skcall as the characters of the ANSI code page (1252) that
        their bytes stand for."""
        many = [b"line %05d" % ((i * 7919) % 5000) for i in range(5000)]
        cases = [(c["name"], winelib.tables.text(c["before"]), [winelib.tables.text(s) for s in c["list"]],
                  c["result"], [winelib.tables.text(a) for a in c["after"]])
                 for c in winelib.tables.load("mergefile")]
        cases.append(("more than 2,048 lines", b"\r\n".join(many), [b"line 99999"], 0,
                      [lines(*sorted(many)) + lines(b"line 99999")]))
        for name, before, strings, result, after in cases:
            with self.subTest(name):
                rc, now = self.merge(before, *[s.decode("cp1252") for s in strings])
                self.assertEqual(rc, result)
                if after:
                    self.assertIn(now, after)
                else:
                    self.assertIsNone(now)

    def test_by_ordinal_and_on_the_95_family(self):
        for kwargs in ({"ordinal": True}, {"version": "win98"}, {"version": "winxp"}):
            with self.subTest(**kwargs):
                rc, now = self.merge(lines(b"b", b"a", b"b"), "C", **kwargs)
                self.assertEqual(rc, 0)
                self.assertEqual(now, lines(b"a", b"b", b"C"))

    def test_wide_form_on_a_name_outside_the_code_page(self):
        path = os.path.join(self.dir, winelib.OUTSIDE + ".txt")
        cases = [
            ("strings of the code page", ["\u00e9t\u00e9", "\u20ac", "C"], [], 0,
             lines(b"a", b"b", b"C", b"\x80", b"\xe9t\xe9")),
            ("by ordinal", ["C"], ["--ordinal"], 0, lines(b"a", b"b", b"C")),
            ("Omega: no character of the code page", ["C", "\u03a9"], [], -7, lines(b"b", b"a")),
            ("a look-alike only", ["\u0100"], [], -7, lines(b"b", b"a")),
        ]
        for name, strings, flags, result, after in cases:
            with self.subTest(name):
                with open(path, "wb") as f:
                    f.write(lines(b"b", b"a"))
                rc, out, _ = winelib.skcall(*flags, "mergefilesW", winelib.winpath(path), *strings)
                self.assertEqual(rc, 0)
                self.assertEqual(int(out[0]), result)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), after)
                self.assertEqual(os.listdir(self.dir), [os.path.basename(path)])


class InPlace(unittest.TestCase):
    """The file keeps its identity: held open by another program, under a long path, in a
    folder where no new file can be made, behind a symbolic link; its attributes and links."""
    BEFORE = lines(b"b", b"a")
    MERGED = lines(b"a", b"b", b"C")

    def setUp(self):
        os.makedirs(winelib.WORK, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="inplace-", dir=winelib.WORK)
        self.file = os.path.join(self.dir, "lines.txt")
        self.holder = os.environ["SK_FILEHOLDER"]

    def tearDown(self):
        subprocess.run(["chattr", "-i", self.dir], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def put(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def get(self, path):
        with open(path, "rb") as f:
            return f.read()

    def merge(self, path):
        rc, out, _ = winelib.skcall("mergefiles", winelib.winpath(path), "C")
        self.assertEqual(rc, 0)
        return int(out[0])

    def test_file_held_open_with_read_and_write_sharing(self):
        self.put(self.file, self.BEFORE)
        ready, stop = os.path.join(self.dir, "ready"), os.path.join(self.dir, "stop")
        with tempfile.TemporaryFile() as out:
            holder = subprocess.Popen(["wine", self.holder, "hold", winelib.winpath(self.file), winelib.winpath(ready),
                                       winelib.winpath(stop)], stdout=out, stderr=out, stdin=subprocess.DEVNULL)
            try:
                for _ in range(600):
                    if os.path.exists(ready) or holder.poll() is not None:
                        break
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(ready), "the holder did not open the file")
                self.assertEqual(self.merge(self.file), 0)
            finally:
                self.put(stop, b"")
                holder.wait(timeout=60)
        self.assertEqual(holder.returncode, 0)
        self.assertEqual(self.get(self.file), self.MERGED)

    def test_full_path_of_254_characters_and_more(self):
        for length in (254, 259):
            with self.subTest(length=length):
                folder = self.dir
                # Z:\ + the folders + \lines.txt: the Windows form of the path, LENGTH characters.
                while len(winelib.winpath(os.path.join(folder, "lines.txt"))) < length - 40:
                    folder = os.path.join(folder, "d" * 30)
                pad = length - len(winelib.winpath(os.path.join(folder, "x", "lines.txt"))) + 1
                folder = os.path.join(folder, "e" * pad)
                os.makedirs(folder, exist_ok=True)
                path = os.path.join(folder, "lines.txt")
                self.assertEqual(len(winelib.winpath(path)), length)
                self.put(path, self.BEFORE)
                self.assertEqual(self.merge(path), 0)
                self.assertEqual(self.get(path), self.MERGED)
                self.assertEqual(os.listdir(folder), ["lines.txt"])

    def test_writable_file_in_a_folder_where_no_new_file_can_be_made(self):
        self.put(self.file, self.BEFORE)
        if subprocess.run(["chattr", "+i", self.dir], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("the file system cannot make the folder immutable")
        try:
            with self.assertRaises(OSError):
                open(os.path.join(self.dir, "new.txt"), "wb")
            self.assertEqual(self.merge(self.file), 0)
        finally:
            subprocess.run(["chattr", "-i", self.dir])
        self.assertEqual(self.get(self.file), self.MERGED)
        self.assertEqual(os.listdir(self.dir), ["lines.txt"])

    def test_symbolic_link_gets_its_target_merged(self):
        target = os.path.join(self.dir, "target.txt")
        self.put(target, self.BEFORE)
        os.symlink("target.txt", self.file)
        self.assertEqual(self.merge(self.file), 0)
        self.assertTrue(os.path.islink(self.file))
        self.assertEqual(self.get(target), self.MERGED)

    def test_attributes_and_hard_links_stay(self):
        self.put(self.file, self.BEFORE)
        other = os.path.join(self.dir, "other-name.txt")
        os.link(self.file, other)
        # Hidden, system, archive.
        rc, _, _ = winelib.run(self.holder, "setattr", winelib.winpath(self.file), "26")
        self.assertEqual(rc, 0)
        rc, before, _ = winelib.run(self.holder, "getattr", winelib.winpath(self.file))
        self.assertEqual(int(before.strip(), 16) & 0x26, 0x26)
        inode = os.stat(self.file).st_ino
        self.assertEqual(self.merge(self.file), 0)
        rc, after, _ = winelib.run(self.holder, "getattr", winelib.winpath(self.file))
        self.assertEqual(after.strip(), before.strip())
        self.assertEqual(os.stat(self.file).st_ino, inode)
        self.assertEqual(os.stat(self.file).st_nlink, 2)
        self.assertEqual(self.get(other), self.MERGED)


if __name__ == "__main__":
    unittest.main()
