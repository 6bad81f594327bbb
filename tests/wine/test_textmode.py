"""The library's text files against the Windows run-time's own text mode under Wine: the
program textmode_check runs both over a table of inputs and compares the bytes."""
import os
import shutil
import tempfile
import unittest

import winelib


class TextModeUnderWine(unittest.TestCase):
    def test_module_gives_what_the_run_time_gives(self):
        os.makedirs(winelib.WORK, exist_ok=True)
        folder = tempfile.mkdtemp(prefix="textmode-", dir=winelib.WORK)
        try:
            rc, out, _ = winelib.run(os.environ["SK_TEXTMODE_CHECK"], winelib.winpath(folder), timeout=240)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        report = out.decode("latin-1").replace("\r\n", "\n")
        print(report)
        mismatches = [l for l in report.splitlines() if l.startswith("MISMATCH")]
        self.assertEqual(mismatches, [])
        self.assertEqual(rc, 0)
        self.assertIn("0 mismatches", report)
        # Every x86 that runs these tests has SSE2, and Wine says that it may be used, so the
        # library's build takes the SSE2 scans and the portable build its own.
        self.assertIn("scans: %s\n" % os.environ.get("SK_EXPECT_SCANS", "sse2"), report)


if __name__ == "__main__":
    unittest.main()
