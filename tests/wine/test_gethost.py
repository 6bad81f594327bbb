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

    def test_repeated_loads_give_the_same_answer(self):
        first = winelib.skcall("sk_gethostname")
        for _ in range(3):
            self.assertEqual(winelib.skcall("sk_gethostname")[:2], first[:2])


if __name__ == "__main__":
    unittest.main()
