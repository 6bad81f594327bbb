"""sysedition.exe under Wine's emulated Windows versions: exact bytes and exit status."""
import unittest

import winelib

# What Wine 8 hands out for each version, and the report it must give. (Wine's win7 record
# carries product type 3, a server. win8 is 6.2 build 9200 itself; win10 would report 6.2
# build 9200 too to a program that names no supported systems, but the program's manifest
# names them, so it sees 10.0 build 18362.)
EXPECTED = {
    "win95": b"Microsoft Windows 95 ",
    "win98": b"Microsoft Windows 98 SE ",
    "winme": b"Microsoft Windows Millennium Edition ",
    "nt351": b"Microsoft Windows NTProfessional version \r\n351Service Pack 5(Build 1057)\r\n",
    "nt40": b"Microsoft Windows NTProfessional version \r\n40Service Pack 6a(Build 1381)\r\n",
    "win2k": b"Microsoft Windows 2000 Professional Service Pack 4 (Build 2195)\r\n",
    "winxp": b"Microsoft Windows XP Professional Service Pack 3 (Build 2600)\r\n",
    "win2003": b"Server Service Pack 2 (Build 3790)\r\n",
    "vista": b"Professional Service Pack 2 (Build 6002)\r\n",
    "win2008": b"Server Service Pack 2 (Build 6002)\r\n",
    "win7": b"Server Service Pack 1 (Build 7601)\r\n",
    "win8": b"Professional  (Build 9200)\r\n",
    "win10": b"Professional  (Build 18362)\r\n",
}


class EditionReport(unittest.TestCase):
    def test_every_version(self):
        for version, expected in EXPECTED.items():
            with self.subTest(version=version):
                rc, out, err = winelib.run(winelib.versioned("sysedition", version))
                self.assertEqual(out, expected)
                self.assertEqual(rc, 1)

    def test_arguments_are_ignored(self):
        rc, out, _ = winelib.run(winelib.versioned("sysedition", "winxp"), "--help", "x")
        self.assertEqual((rc, out), (1, EXPECTED["winxp"]))


if __name__ == "__main__":
    unittest.main()
