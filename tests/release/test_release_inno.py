"""Inno Setup from the unpacked zip: ISCC compiles the zip's example, which #includes the zip's
inno/setupkit.iss and takes the zip's x86/setupkit.dll, given only the values of the calls; its
setup runs under Wine on an X display of its own (Xvfb) and calls the A and W forms. A second
script #includes setupkit.iss for install and uninstall time and reads the versions with
GetVersionNumbers; an older setupkit.dll never replaces a newer one in {app}; its uninstaller
calls the copy in {app} and deletes it."""
import os
import re
import subprocess
import time
import unittest

import release
import test_inno
import test_nsis
import test_nsplugin
import winelib

WIDE = winelib.OUTSIDE
# The programs that these tests start, each given a Wine desktop of its own on this class's
# display. Without one a program lands on the prefix's Default desktop, which the other release
# tests share and use without a display: whichever program first needs it starts its window
# process, with that program's display or none. A setup or uninstaller that finds it made
# without one cannot create its windows ("Class does not exist", 1411) and exits 1, so the run
# failed only when a test without a display held that desktop at the time. The processes that
# these programs start (setup's setup.tmp, the uninstaller's copy in a temporary folder) run on
# the desktop of the program that starts them.
SETUPS = ("setupkit-demo.exe", "versions.exe", "unins000.exe", "guide.exe")

# What a user puts around the guide's snippet: a [Setup] section.
GUIDE_SETUP = r"""[Setup]
AppName=setupkit guide
AppVersion=1.0
DefaultDirName={tmp}\guide
CreateAppDir=no
OutputBaseFilename=guide

"""

VERSIONS_SCRIPT = r"""
[Setup]
AppName=setupkit versions
AppVersion=1.0
DefaultDirName={#AppDir}
DisableDirPage=yes
; Each run names its own folder: not the one that an earlier run recorded.
UsePreviousAppDir=no
PrivilegesRequired=admin
OutputBaseFilename=versions

#define SetupkitUninstall
#include "%s"

[Code]
// The version of a file as a.b.c.d, or none.
function VersionOf(Path: String): String;
var
  MS, LS: Cardinal;
begin
  if GetVersionNumbers(Path, MS, LS) then
    Result := IntToStr(MS shr 16) + '.' + IntToStr(MS and $FFFF) + '.' + IntToStr(LS shr 16) + '.' + IntToStr(LS and $FFFF)
  else
    Result := 'none';
end;

procedure CurStepChanged(CurStep: TSetupStep);
var
  Lines: TStringList;
  Name: AnsiString;
begin
  if CurStep = ssPostInstall then
  begin
    Lines := TStringList.Create;
    ExtractTemporaryFile('setupkit.dll');
    Lines.Add('tmp=' + VersionOf(ExpandConstant('{tmp}\setupkit.dll')) + '|');
    Lines.Add('app=' + VersionOf(ExpandConstant('{app}\setupkit.dll')) + '|');
    Name := StringOfChar(#0, 256);
    Lines.Add('sk_gethostname=' + IntToStr(sk_gethostname(Name, Length(Name))) + '|' + SkUpToNul(Name));
    UnloadDLL(ExpandConstant('{tmp}\setupkit.dll'));
    Lines.SaveToFile('{#Results}');
    Lines.Free;
  end;
end;

// At uninstall time the imports of the copy in {app}, unloaded so that it can be deleted.
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Lines: TStringList;
  Name: AnsiString;
begin
  if CurUninstallStep = usUninstall then
  begin
    Lines := TStringList.Create;
    Name := StringOfChar(#0, 256);
    Lines.Add('Uninstsk_gethostname=' + IntToStr(Uninstsk_gethostname(Name, Length(Name))) + '|' + SkUpToNul(Name));
    UnloadDLL(ExpandConstant('{app}\setupkit.dll'));
    Lines.SaveToFile('{#Results}.uninstall');
    Lines.Free;
  end;
end;
"""


class Inno(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = release.unpack("windows", release.fresh_folder(cls.addClassCleanup, "inno"))
        cls.display, cls.display_name = test_inno.start_display()
        cls.addClassCleanup(cls.display.wait, 10)
        cls.addClassCleanup(cls.display.terminate)
        for setup in SETUPS:
            desktop = setup.split(".")[0]
            for key, name, value in ((r"HKCU\Software\Wine\AppDefaults\%s\Explorer" % setup,
                                      "Desktop", desktop),
                                     (r"HKCU\Software\Wine\Explorer\Desktops", desktop, "640x480")):
                rc, _, _ = winelib.run("reg", "add", key, "/v", name, "/d", value, "/f")
                if rc != 0:
                    raise RuntimeError("reg add failed: %d" % rc)

    def setUp(self):
        self.dir = release.fresh_folder(self.addCleanup, "inno-run")

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def build_and_run(self, script, exe, defines):
        """Compiles SCRIPT with these defines into this test's folder and runs its setup;
        returns its log, in which no exception of [Code] may show (setup exits 0 all the same)."""
        text = test_inno.build_and_run(self, self.dir, script, exe, defines, self.display_name)
        self.assertNotIn("raised an exception", text, text[text.rfind("Installation process"):])
        return text

    def test_the_guide_s_code_runs_as_pasted(self):
        # The narrow form with its AnsiString buffer and the W form with its String one.
        with open(os.path.join(self.root, "README.md"), encoding="utf-8") as f:
            snippet = release.guide_block(f.read(), "### Inno Setup")
        folder = "path\\to\\setupkit-%s\\" % release.version()
        self.assertIn(folder, snippet)
        script = self.path("guide.iss")
        with open(script, "w", encoding="utf-8") as f:
            f.write(GUIDE_SETUP + snippet.replace(folder, winelib.winpath(self.root) + "\\"))
        log = self.build_and_run(script, "guide.exe", {})
        host = test_nsis.host_name()
        for form in ("sk_gethostname", "sk_gethostnameW"):
            self.assertRegex(log, r"(?m)%s: 0 %s\r?$" % (form, re.escape(host)))

    def test_the_example_calls_every_export_from_the_zip(self):
        server = test_nsplugin.serve(self)
        for where in ((), (WIDE,)):
            os.makedirs(self.path(*where), exist_ok=True)
            with open(self.path(*where, "paths.txt"), "wb") as f:
                f.write(b"C:\\dev\\io.dll\r\nD:\\pub\\logo.png\r\nC:\\dev\\net.dll\r\n")
            with open(self.path(*where, "lines.txt"), "wb") as f:
                f.write(b"b\r\na\r\n")
        # Only values of the user's own: no path into the zip.
        defines = {"Results": winelib.winpath(self.path("results.txt")),
                   "HttpPort": server.server_address[1],
                   "PathList": winelib.winpath(self.path("paths.txt")),
                   "LineSet": winelib.winpath(self.path("lines.txt")),
                   "PathListW": winelib.winpath(self.path(WIDE, "paths.txt")),
                   "LineSetW": winelib.winpath(self.path(WIDE, "lines.txt"))}
        self.build_and_run(os.path.join(self.root, "examples", "inno", "setupkit-demo.iss"),
                           "setupkit-demo.exe", defines)
        found = test_nsplugin.read_lines(self.path("results.txt"))
        self.assertEqual(found.pop("done"), ["0", ""], "the calls did not all run")
        expected = {"sk_gethostname": ["0", test_nsis.host_name()], "IsHttpRunning": ["1", ""],
                    "CountDir": ["4", ""], "mergefiles": ["0", ""], "sk_getServerDependents": ["0", ""]}
        expected.update({name + "W": answer for name, answer in expected.items()})
        self.assertEqual(found, expected)
        with open(self.path("lines.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a\r\nb\r\ndelta\r\nGamma\r\n")
        with open(self.path(WIDE, "lines.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a\r\nb\r\nEpsilon\r\nzeta\r\n")

    def versions(self, installed):
        """Runs the versions setup into an {app} folder that holds INSTALLED (a version to
        give the release's DLL, or None for none); returns (what setup read, the bytes of
        {app}\\setupkit.dll after it, the bytes it held before)."""
        app = self.path("app")
        os.makedirs(app)
        before = None
        if installed:
            release.with_version(os.path.join(self.root, "x86", "setupkit.dll"),
                                 os.path.join(app, "setupkit.dll"), installed)
            with open(os.path.join(app, "setupkit.dll"), "rb") as f:
                before = f.read()
        script = self.path("versions.iss")
        with open(script, "w") as f:
            f.write(VERSIONS_SCRIPT % winelib.winpath(os.path.join(self.root, "inno", "setupkit.iss")))
        log = self.build_and_run(script, "versions.exe",
                                 {"AppDir": winelib.winpath(app),
                                  "Results": winelib.winpath(self.path("results.txt"))})
        found = test_nsplugin.read_lines(self.path("results.txt"))
        with open(os.path.join(app, "setupkit.dll"), "rb") as f:
            return found, f.read(), before, log

    def test_versions_read_and_an_older_file_never_replaces_a_newer(self):
        version = release.version()
        major, minor, patch, build = (int(n) for n in version.split("."))
        newer = "%d.%d.%d.%d" % (major, minor, patch, build + 1)
        with open(os.path.join(self.root, "x86", "setupkit.dll"), "rb") as f:
            shipped = f.read()
        for installed in (None, newer, "%d.%d.%d.%d" % (major, minor, patch, build - 1) if build else None):
            with self.subTest(installed=installed):
                self.setUp()
                found, after, before, log = self.versions(installed)
                self.assertEqual(found["tmp"], [version, ""])
                self.assertEqual(found["sk_gethostname"], ["0", test_nsis.host_name()])
                if installed == newer:
                    self.assertEqual(found["app"], [newer, ""])
                    self.assertEqual(after, before)
                else:
                    self.assertEqual(found["app"], [version, ""])
                    self.assertEqual(after, shipped)
                if installed is None:
                    self.uninstall()

    def uninstall(self):
        """Runs the uninstaller of the last versions setup: the Uninst imports load the copy in
        {app}, which is deleted after them."""
        env = dict(os.environ, DISPLAY=self.display_name)
        with open(self.path("uninstall.out"), "wb") as out:
            run = subprocess.run(["wine", self.path("app", "unins000.exe"), "/VERYSILENT",
                                  "/SUPPRESSMSGBOXES", "/NORESTART",
                                  "/LOG=" + winelib.winpath(self.path("uninstall.log"))], stdout=out, stderr=out,
                                 stdin=subprocess.DEVNULL, env=env, timeout=180)
        if run.returncode != 0:
            self.fail("the uninstaller exited %d: %s%s" % (run.returncode,
                                                          self.read_text(self.path("uninstall.out")),
                                                          self.read_text(self.path("uninstall.log"))))
        # The uninstaller returns once a copy of itself has taken over, which then calls the
        # DLL, deletes the files and closes its log last: wait for that, so that nothing of
        # the uninstall runs on into the next case or past the display.
        log = self.path("uninstall.log")
        deadline = time.time() + 60
        while not self.log_closed(log):
            if time.time() > deadline:
                self.fail("the uninstall did not end: %s" % self.read_text(log))
            time.sleep(0.2)
        results = self.path("results.txt.uninstall")
        self.assertTrue(os.path.exists(results), self.read_text(log))
        self.assertEqual(test_nsplugin.read_lines(results),
                         {"Uninstsk_gethostname": ["0", test_nsis.host_name()]})
        self.assertFalse(os.path.exists(self.path("app", "setupkit.dll")))

    @staticmethod
    def read_text(path):
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    @classmethod
    def log_closed(cls, path):
        return "Log closed." in cls.read_text(path)


if __name__ == "__main__":
    unittest.main()
