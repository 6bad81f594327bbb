"""The zips hold exactly the documented files, each zip but the NSIS one in a folder of its own;
SHA256SUMS holds their sums; every binary in them is self-contained (system DLLs only), built for
its folder's machine, and at most 64 KiB; every path that a zip's guide names is in that zip."""
import hashlib
import os
import re
import subprocess
import unittest
import zipfile

import listing
import release

OBJDUMP = {"x86": os.environ.get("SK_OBJDUMP_X86", ""), "x64": os.environ.get("SK_OBJDUMP_X64", "")}


# What a guide names as a file or folder of its zip: a span of code with a shipped kind's
# extension or a slash, not an example's path (a drive, an NSIS or Inno variable or constant,
# a Windows path with backslashes, a command line); and anywhere, in commands and scripts too,
# a path that starts at one of the zips' top folders, with / or \ (after "setupkit-<version>\"
# where a script names the unpacked folder).
SHIPPED = (".dll", ".exe", ".lib", ".a", ".h", ".def", ".iss", ".nsh", ".nsi", ".wxs", ".wxi",
           ".cmake", ".pc", ".md", ".pdb")
TOP = r"(?:x86|x64|lib|include|nsis|inno|msi|examples|Plugins|Include|Examples|Docs)"
ROOTED = re.compile(r"(?<![\w$%{}.:/\\-])(" + TOP + r"(?:[/\\][\w.+-]+)+)")


def guide_paths(text, version):
    paths = set()
    for span in re.findall(r"`([^`\n]+)`", text):
        if (" " in span or "\\" in span or span[:1] in "$%{<-/" or ":" in span or "*" in span
                or "<" in span):
            continue
        if "/" in span or span.endswith(SHIPPED) or span == "LICENSE":
            paths.add(span.rstrip("/"))
    text = re.sub(r"[\w\\/:. -]*setupkit-%s[/\\]" % re.escape(version), " ", text)
    paths.update(p.replace("\\", "/").rstrip(".") for p in ROOTED.findall(text))
    return paths


def machine(name):
    """x86 or x64, by the folder the binary lies in."""
    return "x64" if ("x64/" in name or "amd64" in name) else "x86"


class Zips(unittest.TestCase):
    def test_each_zip_holds_exactly_the_documented_files(self):
        for kind, expected in (("windows", listing.WINDOWS), ("nsis", listing.NSIS),
                               ("symbols", listing.SYMBOLS)):
            with self.subTest(zip=kind), zipfile.ZipFile(release.zip_path(kind)) as z:
                folder = release.zip_folder(kind)
                files = [n for n in z.namelist() if not n.endswith("/")]
                self.assertEqual(sorted(files), sorted((folder + "/" if folder else "") + n for n in expected))
                self.assertEqual(len(files), len(set(files)))

    def test_every_path_a_guide_names_is_in_its_zip(self):
        for kind in ("windows", "nsis"):
            with self.subTest(zip=kind), zipfile.ZipFile(release.zip_path(kind)) as z:
                folder = release.zip_folder(kind)
                inside = [n[len(folder) + 1:] if folder else n for n in z.namelist()]
                paths = set(inside) | {n.rstrip("/") for n in inside}
                names = {n.rstrip("/").rsplit("/", 1)[-1] for n in inside}
                guide = z.read((folder + "/" if folder else "") + listing.GUIDES[kind]).decode()
                named = guide_paths(guide, release.version())
                self.assertTrue(named)
                for path in named:
                    found = path in paths if "/" in path else path in names
                    self.assertTrue(found, "%s names %s, which its zip lacks" % (listing.GUIDES[kind], path))

    def test_sha256sums_names_the_three_zips(self):
        with open(os.path.join(release.RELEASE, "SHA256SUMS")) as f:
            sums = dict(reversed(line.split(None, 1)) for line in f.read().splitlines())
        expected = {}
        for kind in ("windows", "nsis", "symbols"):
            path = release.zip_path(kind)
            with open(path, "rb") as z:
                expected[os.path.basename(path)] = hashlib.sha256(z.read()).hexdigest()
        self.assertEqual({name.lstrip("*"): s for name, s in sums.items()}, expected)

    def test_binaries_are_self_contained_small_and_of_their_machine(self):
        for kind, names in (("windows", listing.WINDOWS), ("nsis", listing.NSIS)):
            folder = release.unpack(kind, release.fresh_folder(self.addCleanup, kind))
            for name in listing.binaries(names):
                with self.subTest(binary=name):
                    path = os.path.join(folder, name)
                    self.assertLessEqual(os.path.getsize(path), listing.MAX_SIZE)
                    dump = subprocess.run([OBJDUMP[machine(name)], "-p", path],
                                          stdout=subprocess.PIPE, check=True).stdout.decode()
                    self.assertIn("file format " + {"x86": "pei-i386", "x64": "pei-x86-64"}[machine(name)],
                                  dump)
                    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
                    self.assertTrue(dlls)
                    self.assertLessEqual(dlls, listing.allowed_imports(name))
                    self.assertNotIn(".debug", dump)


if __name__ == "__main__":
    unittest.main()
