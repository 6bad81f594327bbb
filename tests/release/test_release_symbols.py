"""setupkit-<version>-symbols.zip: each PDB matches its binary. The binary's debug directory
(objdump) names the PDB by file name, GUID and age, and the PDB (llvm-pdbutil) states the same
GUID and age."""
import os
import re
import subprocess
import unittest

import listing
import release

OBJDUMP = {"x86": os.environ.get("SK_OBJDUMP_X86", ""), "x64": os.environ.get("SK_OBJDUMP_X64", "")}


def debug_record(path):
    """(PDB file name, GUID as 32 hex digits, age) from the binary's CodeView record."""
    arch = "x64" if ("x64/" in path or "amd64" in path) else "x86"
    dump = subprocess.run([OBJDUMP[arch], "-p", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    found = re.search(r"format RSDS signature ([0-9a-f]{32}) age (\d+) pdb (\S+)\)", dump)
    return (found.group(3), found.group(1), int(found.group(2))) if found else None


def pdb_identity(path):
    """(GUID as 32 hex digits, age) that the PDB states."""
    dump = subprocess.run(["llvm-pdbutil", "dump", "--summary", path], stdout=subprocess.PIPE,
                          check=True).stdout.decode()
    guid = re.search(r"GUID: \{([0-9A-F-]+)\}", dump).group(1).replace("-", "").lower()
    return guid, int(re.search(r"Age: (\d+)", dump).group(1))


def unpack_all(cleanup, release_folder=None):
    """The three zips of RELEASE_FOLDER unpacked: {kind: folder of its files}."""
    folder = release.fresh_folder(cleanup, "symbols")
    return {kind: release.unpack(kind, os.path.join(folder, kind), release_folder)
            for kind in ("windows", "nsis", "symbols")}


def check_pdbs_match(test, folders):
    for kind, names in (("windows", listing.WINDOWS), ("nsis", listing.NSIS)):
        for name in listing.binaries(names):
            with test.subTest(binary=name):
                record = debug_record(os.path.join(folders[kind], name))
                test.assertIsNotNone(record, "no CodeView record in the debug directory")
                pdb = os.path.join(folders["symbols"], listing.pdb(name))
                test.assertEqual(record[0].replace("\\", "/").rsplit("/", 1)[-1], os.path.basename(pdb))
                test.assertEqual(record[1:], pdb_identity(pdb))


class Symbols(unittest.TestCase):
    def test_each_pdb_matches_its_binary(self):
        check_pdbs_match(self, unpack_all(self.addCleanup))

    def test_a_pdb_of_another_binary_does_not_match(self):
        # The check tells the PDBs apart: those of the two widths' DLL differ.
        folders = unpack_all(self.addCleanup)
        record = debug_record(os.path.join(folders["windows"], "x86", "setupkit.dll"))
        self.assertNotEqual(record[1:], pdb_identity(os.path.join(folders["symbols"], "x64", "setupkit.pdb")))


if __name__ == "__main__":
    unittest.main()
