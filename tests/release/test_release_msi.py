"""The WiX example builds from where it lies in the unpacked zip, as its comment says: wixl in
msi/ with only the platform given takes the release's custom-action DLL of that width, and
msibuild gives the rollback and commit actions their types."""
import os
import subprocess
import unittest

import release

ACTIONS = {"SetupKitCountDir", "SetupKitIsHttpRunning", "SetupKitMergeFiles", "SetupKitGetHostName",
           "SetupKitGetServerDependents", "SetupKitMergeFilesRollback", "SetupKitMergeFilesCommit",
           "SetupKitMergeFilesToken"}
TYPES = {"SetupKitMergeFilesRollback": "3329", "SetupKitMergeFilesCommit": "3585"}


def custom_actions(msi):
    """The CustomAction table of MSI: {action: (type, source, target)}."""
    out = subprocess.run(["msiinfo", "export", msi, "CustomAction"], check=True, capture_output=True,
                         text=True).stdout
    rows = [line.rstrip("\r").split("\t") for line in out.splitlines()[3:] if line.strip()]
    return {row[0]: tuple(row[1:4]) for row in rows}


class Example(unittest.TestCase):
    def test_builds_in_the_zip_for_both_widths_with_the_release_dll(self):
        root = release.unpack("windows", release.fresh_folder(self.addCleanup, "msi"))
        folder = os.path.join(root, "msi")
        for width, arch in (("x86", []), ("x64", ["-a", "x64"])):
            with self.subTest(width=width):
                msi = os.path.join(folder, "setupkit-demo-%s.msi" % width)
                subprocess.run(["wixl"] + arch + ["-D", "Platform=" + width, "-o", msi, "setupkit-demo.wxs"],
                               cwd=folder, check=True, capture_output=True)
                for action, kind in TYPES.items():
                    subprocess.run(["msibuild", msi, "-q",
                                    "UPDATE CustomAction SET Type=%s WHERE Action='%s'" % (kind, action)],
                                   check=True, capture_output=True)
                table = custom_actions(msi)
                entries = {row[2] for row in table.values() if row[1] == "SetupKitCA"}
                self.assertEqual(entries, ACTIONS)
                for action, kind in TYPES.items():
                    self.assertEqual(table[action][0], kind)
                embedded = subprocess.run(["msiinfo", "extract", msi, "Binary.SetupKitCA"], check=True,
                                          capture_output=True).stdout
                with open(os.path.join(folder, width, "setupkitca.dll"), "rb") as f:
                    self.assertEqual(embedded, f.read())


if __name__ == "__main__":
    unittest.main()
