"""skcall.exe from the unpacked zip beside a setupkit.dll of the other width: the load error is
told in words with the system's code, exit status 2, on both widths."""
import os
import shutil
import unittest

import release
import winelib


class LoadErrors(unittest.TestCase):
    def test_a_dll_of_the_other_width_is_told_in_words(self):
        root = release.unpack("windows", release.fresh_folder(self.addCleanup, "skcall"))
        for arch, other, bits in (("x86", "x64", 32), ("x64", "x86", 64)):
            with self.subTest(skcall=arch):
                folder = os.path.join(root, "mixed-" + arch)
                os.makedirs(folder)
                shutil.copy(os.path.join(root, arch, "skcall.exe"), folder)
                shutil.copy(os.path.join(root, other, "setupkit.dll"), folder)
                rc, out, err = winelib.run(os.path.join(folder, "skcall.exe"), "sk_gethostname")
                self.assertEqual((rc, out), (2, b""))
                self.assertIn(b"setupkit.dll: it is not a %d-bit DLL, as this skcall needs (error 193)" % bits,
                              err)


if __name__ == "__main__":
    unittest.main()
