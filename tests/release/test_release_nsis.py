"""NSIS from the unpacked zips: the NSIS zip unpacked into a copy of NSIS's own folder, which
makensis takes as NSISDIR (no !addplugindir); the examples of both zips built unchanged, given
only the values of their calls, in all three flavours and run with /S under Wine; the versions
read at compile time (!getdllversion, GetDLLVersionLocal) and at run time (GetDLLVersion)."""
import os
import shutil
import subprocess
import unittest

import listing
import release
import test_nsis
import test_nsplugin
import winelib

NSIS_HOME = "/usr/share/nsis"
FLAVOURS = ("x86-ansi", "x86-unicode", "amd64-unicode")
PATHS = b"C:\\dev\\io.dll\r\nD:\\pub\\logo.png\r\nC:\\dev\\net.dll\r\n"
LINES = b"b\r\na\r\n"


# A script over the library zip's include, every call through its macros.
INCLUDE_SCRIPT = r"""Target ${SK_TARGET}
!include "@INCLUDE@"
Name include
OutFile "${OUTFILE}"
SilentInstall silent
RequestExecutionLevel user
Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${SETUPKIT_DLL}"
  StrCpy $8 "$PLUGINSDIR\setupkit.dll"
  FileOpen $9 "${RESULTS}" w
  StrCpy $R5 "mine"
  Push "theirs"
  ${SetupKit_GetHostName} $8 $0 $1
  FileWrite $9 "GetHostName=$0|$1$\r$\n"
  ${SetupKit_IsHttpRunning} $8 "127.0.0.1" ${HTTP_PORT} $0
  FileWrite $9 "IsHttpRunning=$0|$\r$\n"
  ${SetupKit_CountDir} $8 "${PATH_LIST}" $0
  FileWrite $9 "CountDir=$0|$\r$\n"
  ${SetupKit_ListNew} $2
  ${SetupKit_ListAdd} $2 "Gamma"
  ${SetupKit_ListAdd} $2 "@LONG@"
  ${SetupKit_ListAdd} $2 "delta"
  ${SetupKit_MergeFiles} $8 $2 "${LINE_SET}" $0
  ${SetupKit_ListFree} $2
  FileWrite $9 "MergeFiles=$0|$\r$\n"
  ${SetupKit_GetServerDependents} $8 "NoSuchService-sk" $0 $1
  FileWrite $9 "GetServerDependents=$0|$1$\r$\n"
  Pop $0
  FileWrite $9 "kept=$R5|$0$\r$\n"
  ${SetupKit_Unload} $8
  ClearErrors
  Delete $8
  IfErrors +3
    FileWrite $9 "deleted=1|$\r$\n"
    Goto +2
    FileWrite $9 "deleted=0|$\r$\n"
  FileClose $9
SectionEnd
"""


class Nsis(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = release.fresh_folder(cls.addClassCleanup, "nsis")
        cls.nsisdir = os.path.join(cls.root, "NSIS")
        shutil.copytree(NSIS_HOME, cls.nsisdir, symlinks=True)
        release.unpack("nsis", cls.nsisdir)
        cls.setupkit = release.unpack("windows", os.path.join(cls.root, "setupkit"))

    def setUp(self):
        self.dir = release.fresh_folder(self.addCleanup, "nsis-run")

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def install(self, script, flavour, cwd=None, **defines):
        """Builds SCRIPT with makensis from the NSIS copy for FLAVOUR (in the folder CWD), runs
        it with /S; returns the lines that it wrote."""
        exe, results = self.path("setup-%s.exe" % flavour), self.path("results-%s.txt" % flavour)
        defines.update(SK_TARGET=flavour, OUTFILE=exe, RESULTS=winelib.winpath(results))
        build = subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8"]
                               + ["-D%s=%s" % kv for kv in defines.items()] + [script],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=dict(os.environ, NSISDIR=self.nsisdir), cwd=cwd)
        self.assertEqual(build.returncode, 0, build.stdout.decode(errors="replace"))
        rc, _, _ = winelib.run(exe, "/S", timeout=150)
        self.assertEqual(rc, 0)
        return test_nsplugin.read_lines(results)

    def fixtures(self):
        for name, data in (("paths.txt", PATHS), ("lines.txt", LINES)):
            with open(self.path(name), "wb") as f:
                f.write(data)
        return {"PATH_LIST": winelib.winpath(self.path("paths.txt")),
                "LINE_SET": winelib.winpath(self.path("lines.txt"))}

    def merged(self):
        with open(self.path("lines.txt"), "rb") as f:
            return f.read()

    def test_the_plug_in_example_from_nsis_s_folder(self):
        server = test_nsplugin.serve(self)
        script = os.path.join(self.nsisdir, "Examples", "nsSetupKit", "nsSetupKit-demo.nsi")
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                found = self.install(script, flavour, HTTP_PORT=server.server_address[1],
                                     SERVICE="RpcSs", **self.fixtures())
                self.assertEqual(found, {"GetHostName": ["0", test_nsis.host_name()],
                                         "IsHttpRunning": ["1", ""], "CountDir": ["4", ""],
                                         "MergeFiles": ["0", ""], "GetServerDependents": ["0", ""],
                                         "stack": ["mine", ""], "unloaded": ["1", ""]})
                self.assertEqual(self.merged(), b"a\r\nb\r\ndelta\r\nGamma\r\n")

    def test_the_system_call_example_from_the_setupkit_zip(self):
        server = test_nsplugin.serve(self)
        # Named as a user in the zip's folder names it.
        script = os.path.join("examples", "nsis", "setupkit-demo.nsi")
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                found = self.install(script, flavour, cwd=self.setupkit, HTTP_PORT=server.server_address[1],
                                     SERVICE="RpcSs", **self.fixtures())
                self.assertEqual(found, {"sk_gethostname": ["0", test_nsis.host_name()],
                                         "IsHttpRunning": ["1", ""], "CountDir": ["4", ""],
                                         "mergefiles": ["0", ""], "sk_getServerDependents": ["0", ""],
                                         "unloaded": ["1", ""]})
                self.assertEqual(self.merged(), b"a\r\nb\r\ndelta\r\nGamma\r\n")

    def test_the_list_takes_strings_of_any_length(self):
        # The strings that a fixed field of 8 bytes (16 characters) would cut.
        long_lines = ["LongerThanEight", "A string well beyond sixteen characters, and more"]
        script = self.path("lengths.nsi")
        example = os.path.join(self.setupkit, "examples", "nsis", "setupkit-demo.nsi")
        with open(example, encoding="utf-8") as f:
            text = f.read()
        # The example with the strings of its list replaced, built from the same folder.
        for old, new in zip(('"Gamma"', '"delta"'), long_lines):
            self.assertIn('StrCpy $R0 %s' % old, text)
            text = text.replace('StrCpy $R0 %s' % old, 'StrCpy $R0 "%s"' % new)
        script = os.path.join(os.path.dirname(example), "lengths.nsi")
        with open(script, "w", encoding="utf-8") as f:
            f.write(text)
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                found = self.install(script, flavour, HTTP_PORT=test_nsis.closed_port(self),
                                     **self.fixtures())
                self.assertEqual(found["mergefiles"], ["0", ""])
                self.assertEqual(self.merged(), b"a\r\n" + long_lines[1].encode() + b"\r\nb\r\n"
                                 + long_lines[0].encode() + b"\r\n")

    def test_the_include_from_the_setupkit_zip(self):
        # Every macro of nsis/setupkit.nsh, a string longer than any fixed field, the caller's
        # stack and variables kept, and the DLL unloaded so that it can be deleted.
        server = test_nsplugin.serve(self)
        include = os.path.join(self.setupkit, "nsis", "setupkit.nsh")
        long_line = "A string well beyond sixteen characters, and more"
        script = self.path("include.nsi")
        with open(script, "w") as f:
            f.write(INCLUDE_SCRIPT.replace("@INCLUDE@", include).replace("@LONG@", long_line))
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                dll = os.path.join(self.setupkit, "x64" if flavour.startswith("amd64") else "x86", "setupkit.dll")
                found = self.install(script, flavour, SETUPKIT_DLL=dll, HTTP_PORT=server.server_address[1],
                                     **self.fixtures())
                # An unknown service: -1 with the system's message.
                rc, message = found.pop("GetServerDependents")
                self.assertEqual(rc, "-1")
                self.assertTrue(message.strip())
                self.assertEqual(found, {"GetHostName": ["0", test_nsis.host_name()], "IsHttpRunning": ["1", ""],
                                         "CountDir": ["4", ""], "MergeFiles": ["0", ""],
                                         "kept": ["mine", "theirs"], "deleted": ["1", ""]})
                self.assertEqual(self.merged(), b"a\r\n" + long_line.encode() + b"\r\nb\r\ndelta\r\nGamma\r\n")

    def test_the_guides_scripts_build_and_run_as_pasted(self):
        # The library zip's snippet over nsis/setupkit.nsh (32-bit DLL: the two 32-bit
        # flavours), and the plug-in page's, from NSIS's folder.
        version = release.version()
        cases = []
        with open(os.path.join(self.setupkit, "README.md"), encoding="utf-8") as f:
            snippet = release.guide_block(f.read(), "### NSIS, with System::Call")
        folder = "path\\to\\setupkit-%s\\" % version
        self.assertIn(folder, snippet)
        # makensis here runs on Linux and takes the folder by its own path.
        snippet = snippet.replace(folder, self.setupkit + "/")
        cases += [("library", snippet, flavour) for flavour in FLAVOURS[:2]]
        with open(os.path.join(self.nsisdir, "Docs", "nsSetupKit", "README.md"), encoding="utf-8") as f:
            snippet = release.guide_block(f.read(), "## The first calls")
        cases += [("plug-in", snippet, flavour) for flavour in FLAVOURS]
        for name, snippet, flavour in cases:
            with self.subTest(guide=name, flavour=flavour):
                script = self.path("guide-%s.nsi" % name)
                with open(script, "w", encoding="utf-8") as f:
                    f.write('Target ${SK_TARGET}\nOutFile "${OUTFILE}"\nSilentInstall silent\n' + snippet)
                exe = self.path("guide-%s-%s.exe" % (name, flavour))
                build = subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", "-DSK_TARGET=" + flavour,
                                        "-DOUTFILE=" + exe, script], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, env=dict(os.environ, NSISDIR=self.nsisdir))
                self.assertEqual(build.returncode, 0, build.stdout.decode(errors="replace"))
                rc, _, _ = winelib.run(exe, "/S", timeout=150)
                self.assertEqual(rc, 0)

    def test_versions_at_compile_time_and_at_run_time(self):
        version = release.version()
        files = [os.path.join(self.nsisdir, n) for n in listing.binaries(listing.NSIS)]
        files += [os.path.join(self.setupkit, n) for n in listing.binaries(listing.WINDOWS)]
        lines = ["Target x86-unicode", "Name versions", 'OutFile "${OUTFILE}"', "SilentInstall silent",
                 "RequestExecutionLevel user", "Section", "  InitPluginsDir",
                 '  FileOpen $9 "${RESULTS}" w']
        for i, path in enumerate(files):
            lines += ['  !getdllversion "%s" V%d_' % (path, i),
                      '  FileWrite $9 "compile%d=${V%d_1}.${V%d_2}.${V%d_3}.${V%d_4}|$\\r$\\n"' % ((i,) * 5),
                      '  GetDLLVersionLocal "%s" $R0 $R1' % path,
                      '  Call Fields',
                      '  FileWrite $9 "local%d=$R2|$\\r$\\n"' % i,
                      '  SetOutPath "$PLUGINSDIR\\%d"' % i,
                      '  File "%s"' % path,
                      '  GetDLLVersion "$PLUGINSDIR\\%d\\%s" $R0 $R1' % (i, os.path.basename(path)),
                      '  Call Fields',
                      '  FileWrite $9 "run%d=$R2|$\\r$\\n"' % i]
        lines += ["  FileClose $9", "SectionEnd", "",
                  "; $R0 and $R1, the high and low words of a version, as a.b.c.d in $R2",
                  "Function Fields",
                  "  IntOp $R3 $R0 >> 16", "  IntOp $R4 $R0 & 0xFFFF",
                  "  IntOp $R5 $R1 >> 16", "  IntOp $R6 $R1 & 0xFFFF",
                  '  StrCpy $R2 "$R3.$R4.$R5.$R6"', "FunctionEnd"]
        script = self.path("versions.nsi")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        found = self.install(script, "x86-unicode")
        expected = {}
        for i in range(len(files)):
            expected.update({"compile%d" % i: [version, ""], "local%d" % i: [version, ""],
                             "run%d" % i: [version, ""]})
        self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main()
