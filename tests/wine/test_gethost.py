"""setupkit.dll loaded by skcall.exe as a setup procedure loads it: by name and by ordinal."""
import subprocess
import unittest

import winelib


def host_name():
    return subprocess.run(["hostname"], stdout=subprocess.PIPE, check=True).stdout.strip()


class HostName(unittest.TestCase):
    def test_by_name_and_by_ordinal(self):
        for args in (["sk_gethostname"], ["--ordinal", "sk_gethostname"], ["sk_gethostname", "256"]):
            with self.subTest(args=args):
                rc, lines, _ = winelib.skcall(*args)
                self.assertEqual(rc, 0)
                self.assertEqual(lines[:3], [b"0", host_name(), b""])

    def test_too_small_buffer_gives_the_stack_error(self):
        rc, lines, _ = winelib.skcall("sk_gethostname", "1")
        self.assertEqual(rc, 0)
        self.assertGreater(int(lines[0]), 0)
        self.assertEqual(int(lines[0]), 10014)

    def test_wide_form_counts_characters_with_the_narrow_edges(self):
        # skcall checks guard bytes behind the buffer: status 3 if the export wrote past it.
        name = host_name()
        cases = [(["sk_gethostnameW"], b"0"), (["--ordinal", "sk_gethostnameW"], b"0"),
                 (["sk_gethostnameW", str(len(name) + 1)], b"0"),
                 (["sk_gethostnameW", str(len(name))], b"10014"),
                 (["sk_gethostnameW", "1"], b"10014"), (["sk_gethostnameW", "0"], b"10014")]
        for args, result in cases:
            with self.subTest(args=args):
                rc, lines, err = winelib.skcall(*args)
                self.assertEqual(rc, 0, err)
                self.assertEqual(lines[0], result)
                if result == b"0":
                    self.assertEqual(lines[1], name)
        # The narrow form at the same sizes.
        for size, result in ((len(name) + 1, b"0"), (len(name), b"10014")):
            with self.subTest(size=size):
                rc, lines, err = winelib.skcall("sk_gethostname", str(size))
                self.assertEqual((rc, lines[0]), (0, result), err)

    def test_repeated_loads_give_the_same_answer(self):
        first = winelib.skcall("sk_gethostname")
        for _ in range(3):
            self.assertEqual(winelib.skcall("sk_gethostname")[:2], first[:2])


if __name__ == "__main__":
    unittest.main()
