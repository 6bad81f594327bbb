"""skcall.exe on any argument: sizes whose buffer and guard would wrap around the address space,
or that cannot be allocated, are usage errors (exit 2, one line), never a crash; no arguments
print the usage; a library that cannot be loaded is told in words with the system's code."""
import os
import shutil
import unittest

import winelib


class Arguments(winelib.WorkFolder, unittest.TestCase):
    FOLDER_PREFIX = "skcall-"

    def test_sizes_beyond_memory_are_usage_errors(self):
        wide = winelib.machine() == "x86"
        # On 32-bit each of these wraps or cannot be had; on 64-bit the buffers can be had
        # (the system gives zeroed pages only as they are touched), and the calls are made.
        for args in (["sk_gethostnameW", "2147483647"], ["sk_gethostname", "2147483647"],
                     ["sk_getServerDependents", "NoSuchService", "4294967295"],
                     ["sk_getServerDependentsW", "NoSuchService", "2147483648"],
                     ["sk_getServerDependentsW", "NoSuchService", "4294967295"]):
            with self.subTest(args=args):
                rc, lines, err = winelib.skcall(*args)
                if wide:
                    self.assertEqual(rc, 2, err)
                    self.assertEqual(lines, [b""])
                    self.assertIn(b"SIZE %s is too large" % args[-1].encode(), err)
                    self.assertEqual(err.count(b"\n"), 1, err)
                else:
                    self.assertEqual(rc, 0, err)

    def test_no_arguments_print_the_usage(self):
        rc, _, err = winelib.skcall()
        self.assertEqual(rc, 2)
        _, help_lines, _ = winelib.skcall("--help")
        self.assertEqual(err.replace(b"\r\n", b"\n"), b"\n".join(help_lines).replace(b"\r\n", b"\n"))
        self.assertIn(b"usage: skcall", err)

    def test_a_missing_library_is_told_in_words(self):
        shutil.copy(winelib.binary("skcall.exe"), self.dir)
        rc, out, err = winelib.run(self.path("skcall.exe"), "sk_gethostname")
        self.assertEqual(rc, 2)
        self.assertEqual(out, b"")
        self.assertIn(b"setupkit.dll: there is no such file beside skcall (error 126)", err)


if __name__ == "__main__":
    unittest.main()
