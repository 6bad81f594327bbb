"""mergefiles in setupkit.dll under Wine against what no failure can show: the process killed
at many instants of a large merge (the next call must leave the file exactly merged), two
processes merging into one file at once (no line lost, both lists in), and a sparse file of
4 GiB + 1 MiB (-2, untouched)."""
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import winelib

LIST = ["zz", "zz", "zz"]   # merged twice differs from merged once: the next call tells them apart


def lines(texts):
    return b"".join(t + b"\r\n" for t in texts)


class Journal(winelib.WorkFolder, unittest.TestCase):
    FOLDER_PREFIX = "journal-"

    def setUp(self):
        super().setUp()
        self.file = self.path("lines.txt")

    def merge(self, *strings, form="mergefiles"):
        rc, out, _ = winelib.skcall(form, winelib.winpath(self.file), *strings)
        self.assertEqual(rc, 0)
        return int(out[0])

    def start(self, *strings):
        """A merge in a process of its own, its output to a file (see winelib.run)."""
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        p = subprocess.Popen(["wine", winelib.binary("skcall.exe"), "mergefiles", winelib.winpath(self.file)]
                             + list(strings), stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        return p, out

    def kill(self, p):
        """Kills the merge's process group (the Windows process may be a child of the one
        started) and waits until no process of it is left."""
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait(timeout=60)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                os.killpg(p.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.01)
        self.fail("the killed merge's processes are still there")

    def result(self, p, out):
        self.assertEqual(p.wait(timeout=120), 0)
        out.seek(0)
        return int(out.read().split(b"\r\n")[0])

    def test_killed_at_many_instants_then_merged_by_the_next_call(self):
        rng = random.Random(20)
        before = lines(b"line %07d of the set" % rng.randrange(10 ** 7) for _ in range(1000000))
        self.write(before, "lines.txt")
        t0 = time.monotonic()
        self.assertEqual(self.merge(*LIST), 0)
        wall = time.monotonic() - t0
        once = self.read("lines.txt")
        self.assertEqual(self.merge(*LIST), 0)
        twice = self.read("lines.txt")
        self.assertTrue(once != twice)
        # Kills spread from the process's start to past the call's end, and, in every other
        # trial, from the moment that the journal appears or the file grows on, where the
        # file is rewritten; the asserts hold wherever each one lands.
        landed = {"untouched": 0, "journal": 0, "merged": 0}
        for trial in range(24):
            with self.subTest(trial=trial):
                self.write(before, "lines.txt")
                p, out = self.start(*LIST)
                if trial % 2:
                    deadline = time.monotonic() + 60
                    while (not os.path.exists(self.file + ".skj") and os.path.getsize(self.file) == len(before)
                           and p.poll() is None and time.monotonic() < deadline):
                        time.sleep(0.001)
                    time.sleep(rng.uniform(0, 0.01))
                else:
                    time.sleep(rng.uniform(0, wall * 1.2))
                self.kill(p)
                left = self.read("lines.txt")
                journal = os.path.exists(self.file + ".skj")
                landed["journal" if journal else "untouched" if left == before else "merged"] += 1
                if not journal:
                    self.assertTrue(left in (before, once), "a file torn without a journal")
                self.assertEqual(self.merge(*LIST), 0)
                # (The files are large: compared, not shown.)
                self.assertTrue(self.read("lines.txt") == (twice if left == once and not journal else once),
                                "not exactly merged after the kill")
                self.assertEqual(os.listdir(self.dir), ["lines.txt"])
        print("kills: %s" % landed)

    def test_two_processes_merge_into_one_file(self):
        base = [b"entry %06d" % i for i in range(100000)]
        listed = {k: ["%s-list %02d" % (k, i) for i in range(20)] for k in ("a", "b")}
        expected = lines(sorted(base + [s.encode() for k in listed for s in listed[k]]))
        for trial in range(4):
            with self.subTest(trial=trial):
                self.write(lines(base[::-1]), "lines.txt")
                runs = [self.start(*listed[k]) for k in ("a", "b")]
                self.assertEqual([self.result(p, out) for p, out in runs], [0, 0])
                self.assertTrue(self.read("lines.txt") == expected, "a line or a list is missing")

    def test_sparse_file_of_4_gib_and_more_gives_minus_two_untouched(self):
        size = (4 << 30) + (1 << 20)
        free = shutil.disk_usage(self.dir).free
        if free < (64 << 20):
            self.skipTest("less than 64 MiB free beside the work folder")
        head = lines([b"b", b"a"])
        self.write(head, "lines.txt")
        os.truncate(self.file, size)   # sparse: no disk space taken
        blocks = os.stat(self.file).st_blocks
        for form in ("mergefiles", "mergefilesW"):
            with self.subTest(form=form):
                self.assertEqual(self.merge("c", form=form), -2)
                st = os.stat(self.file)
                self.assertEqual(st.st_size, size)
                self.assertEqual(st.st_blocks, blocks)   # nothing written
                with open(self.file, "rb") as f:
                    self.assertEqual(f.read(len(head)), head)
                self.assertEqual(os.listdir(self.dir), ["lines.txt"])


if __name__ == "__main__":
    unittest.main()
