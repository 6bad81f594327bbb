"""mergefiles in setupkit.dll under Wine against what no failure can show: the process killed
at many instants of a large merge (the next call must leave the file exactly merged, and a
journal left is no more open than the file), two processes merging into one file at once (no
line lost, both lists in), a sparse file of 4 GiB + 1 MiB (-2, untouched); and journals that
someone else planted beside the file, stale ones, and one held open (Planted)."""
import os
import random
import shutil
import signal
import struct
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
                os.chmod(self.file, 0o600)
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
                else:
                    # No one else reads or writes the journal of a file of mode 0600: it has
                    # the file's DACL, which Wine turns into a mode of 0750 for a file of its
                    # own user (the group's bits for the administrators, here root's group).
                    self.assertEqual(os.stat(self.file + ".skj").st_mode & 0o027, 0)
                self.assertEqual(self.merge(*LIST), 0)
                # A kill after the rewrite was done leaves the merged file (its journal, if
                # still there, is found finished and just goes): it is merged again. (The
                # files are large: compared, not shown.)
                self.assertTrue(self.read("lines.txt") == (twice if left == once else once),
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


def sums(data):
    """The journal's two sums over DATA, the last word filled up with zeros."""
    a, b = 1, 0
    for (w,) in struct.iter_unpack("<I", padded(data)):
        a = (a + w) & 0xFFFFFFFF
        b = (b + a) & 0xFFFFFFFF
    return struct.pack("<II", a, b)


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def journal_for(fileid, old, new, mark=b"\0" * 16):
    """The journal as the library documents it, for the file of FILEID (volume serial, index),
    holding OLD and naming the rewrite to NEW."""
    start = 0 if len(new) <= 65536 else min(len(old), len(new))
    header = b"SKJOURN2" + mark + struct.pack("<IIQQQQ", fileid[0], 4096, fileid[1], len(old), len(new), start)
    header += sums(header)
    held = new[start:]
    blocks = b"".join(sums(new[i:i + 4096]) for i in range(0, len(new), 4096))
    return header + old + held + blocks + sums(header + padded(old) + padded(held) + blocks)


NOBODY = 65534


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


class Planted(winelib.WorkFolder, unittest.TestCase):
    """Journals beside a file of root's (mode 0644) that the call did not write: another
    user's (nobody, who may add files to the folder but not write the file), ones that are no
    journal, stale ones, one held open; and a journal found through another name of the file."""
    FOLDER_PREFIX = "planted-"
    OLD = lines([b"b", b"a", b"d"])
    NEXT = lines([b"a", b"b", b"d", b"evil"])
    TORN = NEXT[:3] + OLD[3:] + NEXT[len(OLD):]   # the rewrite to NEXT cut after 3 bytes
    FORMS = ("mergefiles", "mergefilesW")

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o1777)   # anyone may add files, as to a shared data folder
        self.file = self.path("lines.txt")
        self.journal = self.file + ".skj"
        self.holder = os.environ["SK_FILEHOLDER"]

    def fileid(self, path):
        rc, out, _ = winelib.run(self.holder, "fileid", winelib.winpath(path))
        self.assertEqual(rc, 0)
        serial, index = out.split()
        return int(serial), int(index)

    def plant(self, path, data, user=None):
        """Writes DATA at PATH as USER (None: root, as the setup itself)."""
        subprocess.run(["/bin/sh", "-c", 'cat > "$0"', path], input=data, check=True, stderr=subprocess.DEVNULL,
                       preexec_fn=as_nobody if user == NOBODY else None)

    def merge(self, form, path=None, *strings):
        rc, out, _ = winelib.skcall(form, winelib.winpath(path or self.file), *(strings or ("c",)))
        self.assertEqual(rc, 0)
        return int(out[0])

    def fresh(self, data):
        for name in os.listdir(self.dir):
            full = self.path(name)
            shutil.rmtree(full) if os.path.isdir(full) and not os.path.islink(full) else os.remove(full)
        self.write(data, "lines.txt")
        os.chmod(self.file, 0o644)

    def test_planted_and_stale_journals(self):
        merged = lines([b"a", b"b", b"c", b"d"])
        torn_merged = lines([b"a", b"c", b"d", b"evil"])
        other = lines([b"x", b"y"])
        elsewhere = self.path("elsewhere.txt")

        def ours(old=self.OLD, new=self.NEXT, user=None):
            return lambda: self.plant(self.journal, journal_for(self.fileid(self.file), old, new), user)

        def at_elsewhere(how):
            def plant():
                self.plant(elsewhere, journal_for(self.fileid(self.file), self.OLD, self.NEXT))
                how(elsewhere, self.journal)
            return plant

        def other_file():
            self.plant(elsewhere, self.OLD)
            self.plant(self.journal, journal_for(self.fileid(elsewhere), self.OLD, self.NEXT))

        cases = [
            # name, the file, what is planted, result, the file after, what stays beside it
            ("this library's, the file torn: put back", self.TORN, ours(), 0, merged, []),
            ("another user's", self.TORN, ours(user=NOBODY), -9, self.TORN, ["lines.txt.skj"]),
            ("the file changed since: moved aside", other, ours(), 0, lines([b"c", b"x", b"y"]),
             ["lines.txt.skj.stale"]),
            ("of other content: moved aside", self.TORN, ours(old=other), 0, torn_merged, ["lines.txt.skj.stale"]),
            ("for another file: moved aside", self.TORN, other_file, 0, torn_merged,
             ["elsewhere.txt", "lines.txt.skj.stale"]),
            ("no journal of this library", self.TORN, lambda: self.plant(self.journal, b"SKJOURN1 old", NOBODY), -9,
             self.TORN, ["lines.txt.skj"]),
            ("a folder in its place", self.TORN,
             lambda: subprocess.run(["mkdir", self.journal], check=True, preexec_fn=as_nobody), -9, self.TORN,
             ["lines.txt.skj"]),
            ("a symbolic link in its place", self.TORN, at_elsewhere(os.symlink), -9, self.TORN,
             ["elsewhere.txt", "lines.txt.skj"]),
            ("a hard link in its place", self.TORN, at_elsewhere(os.link), -9, self.TORN,
             ["elsewhere.txt", "lines.txt.skj"]),
            ("cut short before a byte: goes", self.OLD, lambda: self.plant(self.journal, b""), 0, merged, []),
        ]
        for form in self.FORMS:
            for name, before, plant, result, after, beside in cases:
                with self.subTest(form=form, case=name):
                    self.fresh(before)
                    # The planting user cannot write the file itself.
                    with self.assertRaises(subprocess.CalledProcessError):
                        self.plant(self.file, b"mine", NOBODY)
                    plant()
                    planted = os.path.islink(self.journal) or os.path.isdir(self.journal) or self.read("lines.txt.skj")
                    self.assertEqual(self.merge(form), result)
                    self.assertEqual(self.read("lines.txt"), after)
                    self.assertEqual(sorted(os.listdir(self.dir)), sorted(beside + ["lines.txt"]))
                    if beside and beside[-1].startswith("lines.txt.skj") and isinstance(planted, bytes):
                        self.assertEqual(self.read(beside[-1]), planted)   # left or moved, as it was

    def test_journal_held_open_is_waited_for_then_minus_eight(self):
        self.fresh(self.TORN)
        self.plant(self.journal, journal_for(self.fileid(self.file), self.OLD, self.NEXT))
        ready, stop = self.path("ready"), self.path("stop")
        holder = subprocess.Popen(["wine", self.holder, "keep", winelib.winpath(self.journal), winelib.winpath(ready),
                                   winelib.winpath(stop)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(ready) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(ready))
            t0 = time.monotonic()
            self.assertEqual(self.merge("mergefiles"), -8)
            self.assertGreaterEqual(time.monotonic() - t0, 29)
            self.assertEqual(self.read("lines.txt"), self.TORN)
        finally:
            open(stop, "wb").close()
            holder.wait(timeout=60)
        os.remove(ready)
        os.remove(stop)
        self.assertEqual(self.merge("mergefiles"), 0)
        self.assertEqual(self.read("lines.txt"), lines([b"a", b"b", b"c", b"d"]))
        self.assertEqual(os.listdir(self.dir), ["lines.txt"])

    def test_found_through_another_name_of_the_file(self):
        long_name = self.path("lines-of-the-set.txt")
        os.symlink("lines-of-the-set.txt", self.path("link.txt"))
        names = [("its short name", None), ("a symbolic link to it", self.path("link.txt"))]
        for form in self.FORMS:
            for name, path in names:
                with self.subTest(form=form, name=name):
                    self.write(self.TORN, "lines-of-the-set.txt")
                    self.plant(long_name + ".skj", journal_for(self.fileid(long_name), self.OLD, self.NEXT))
                    if path is None:
                        rc, out, _ = winelib.run(self.holder, "shortname", winelib.winpath(long_name))
                        self.assertEqual(rc, 0)
                        short = out.decode().strip()
                        self.assertNotEqual(short.lower(), winelib.winpath(long_name).lower())
                        rc, out, _ = winelib.skcall(form, short, "c")
                        self.assertEqual(int(out[0]), 0)
                    else:
                        self.assertEqual(self.merge(form, path), 0)
                    with open(long_name, "rb") as f:
                        self.assertEqual(f.read(), lines([b"a", b"b", b"c", b"d"]))
                    self.assertEqual(sorted(os.listdir(self.dir)), ["lines-of-the-set.txt", "link.txt"])


if __name__ == "__main__":
    unittest.main()
