"""The Windows binaries' tables, read with the cross toolchain's objdump: the library exports
its plain names at their fixed ordinals, and every binary imports system DLLs alone."""
import os
import re
import subprocess
import unittest

import winelib

SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "ws2_32.dll", "msvcrt.dll"}
MAX_SIZE = 64 * 1024


def objdump(path):
    return subprocess.run([os.environ["SK_OBJDUMP"], "-p", path], stdout=subprocess.PIPE,
                          check=True).stdout.decode()


def exports(dump):
    base = int(re.search(r"Ordinal Base\s+(\d+)", dump).group(1))
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1]
    found = {}
    for m in re.finditer(r"^\s+\[\s*(\d+)\]\s+(\S+)\s*$", table, re.M):
        found[m.group(2)] = int(m.group(1)) + base
    return found


class Tables(unittest.TestCase):
    def test_exports_are_the_plain_names_at_their_ordinals(self):
        dump = objdump(winelib.binary("setupkit.dll"))
        self.assertEqual(exports(dump), winelib.ORDINALS)
        self.assertEqual(int(re.search(r"Ordinal Base\s+(\d+)", dump).group(1)), 1)

    def test_only_system_dlls_are_imported(self):
        for name in ("setupkit.dll", "sysedition.exe", "skcall.exe"):
            with self.subTest(binary=name):
                dlls = re.findall(r"DLL Name: (\S+)", objdump(winelib.binary(name)))
                self.assertTrue(dlls)
                self.assertTrue({d.lower() for d in dlls} <= SYSTEM_DLLS, dlls)

    def test_binaries_are_built_for_the_tree_s_machine(self):
        # The cross toolchain's objdump names the machine: i686-... or x86_64-w64-mingw32-objdump.
        machine = os.path.basename(os.environ["SK_OBJDUMP"]).split("-")[0]
        expected = {"i686": "pei-i386", "x86_64": "pei-x86-64"}[machine]
        for name in ("setupkit.dll", "sysedition.exe", "skcall.exe"):
            with self.subTest(binary=name):
                dump = subprocess.run([os.environ["SK_OBJDUMP"], "-f", winelib.binary(name)],
                                      stdout=subprocess.PIPE, check=True).stdout.decode()
                self.assertIn("file format " + expected, dump)

    def test_small_and_stripped(self):
        for name in ("setupkit.dll", "sysedition.exe"):
            with self.subTest(binary=name):
                path = winelib.binary(name)
                self.assertLessEqual(os.path.getsize(path), MAX_SIZE)
                self.assertNotIn(".debug", objdump(path))


if __name__ == "__main__":
    unittest.main()
