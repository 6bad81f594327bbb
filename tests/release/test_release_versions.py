"""Every binary in both zips carries the project's version in its version resource, with the
names of the file, the project as the company and the licence's copyright notice; setupkit.h
states the same version."""
import os
import re
import unittest

import listing
import release


class Versions(unittest.TestCase):
    def test_every_binary_carries_the_project_s_version(self):
        version = release.version()
        for kind, names in (("windows", listing.WINDOWS), ("nsis", listing.NSIS)):
            folder = release.unpack(kind, release.fresh_folder(self.addCleanup, kind))
            for name in listing.binaries(names):
                with self.subTest(binary=name):
                    found = release.version_resource(os.path.join(folder, name))
                    self.assertIsNotNone(found, "no version resource")
                    file_version, product_version, strings = found
                    self.assertEqual((file_version, product_version), (version, version))
                    base = name.rsplit("/", 1)[-1]
                    self.assertEqual(strings.get("FileVersion"), version)
                    self.assertEqual(strings.get("ProductVersion"), version)
                    self.assertEqual(strings.get("OriginalFilename"), base)
                    self.assertEqual(strings.get("InternalName"), base.rsplit(".", 1)[0])
                    self.assertTrue(strings.get("FileDescription"))
                    self.assertTrue(strings.get("ProductName"))
                    self.assertEqual(strings.get("CompanyName"), "setupkit")
                    self.assertIn("MIT licence", strings.get("LegalCopyright", ""))
                    self.assertTrue(strings["LegalCopyright"].startswith("Copyright (c) "))

    def test_the_header_states_the_same_version(self):
        folder = release.unpack("windows", release.fresh_folder(self.addCleanup, "header"))
        with open(os.path.join(folder, "include", "setupkit.h")) as f:
            header = f.read()
        fields = [re.search(r"#define SETUPKIT_VERSION_%s (\d+)" % f, header).group(1)
                  for f in ("MAJOR", "MINOR", "PATCH", "BUILD")]
        self.assertEqual(".".join(fields), release.version())
        self.assertIn('#define SETUPKIT_VERSION_STRING "%s"' % release.version(), header)


if __name__ == "__main__":
    unittest.main()
