"""The NSIS plug-in nsSetupKit.dll, in each flavour this tree builds: its tables, read with
objdump, and installers built with makensis (the example of examples/nsis-plugin and the
checks of nsplugin-checks.nsi) run silently under Wine, checked by what they wrote."""
import http.server
import os
import re
import subprocess
import threading
import unittest

import test_binaries
import test_nsis
import test_servdep
import winelib

SOURCE = os.environ.get("SK_SOURCE", "")
DEMO = os.path.join(SOURCE, "examples", "nsis-plugin", "nsSetupKit-demo.nsi")
CHECKS = os.path.join(SOURCE, "tests", "wine", "nsplugin-checks.nsi")
PLUGINS = os.environ.get("SK_PLUGINS", "")
# The same flavours built with a service manager that refuses every open.
PLUGINS_REFUSED = os.environ.get("SK_PLUGINS_REFUSED", "")
ERROR_ACCESS_DENIED = 5
# The flavours that this tree built (x86-ansi and x86-unicode in the 32-bit tree,
# amd64-unicode in the 64-bit one).
FLAVOURS = [f for f in os.environ.get("SK_NSIS_FLAVOURS", "").split(",") if f]
COMMANDS = {"CountDir", "GetHostName", "GetServerDependents", "IsHttpRunning", "MergeFiles"}
WIDE = winelib.OUTSIDE  # ΩЖ漢: outside code page 1252
BAD_USE = "-100"


def plugin(flavour):
    return os.path.join(PLUGINS, flavour, "nsSetupKit.dll")


def read_lines(path):
    """{name: [fields]} from the NAME=A|B|... lines that an installer wrote, each ended by
    CR LF; a text may hold CR LF itself."""
    found = {}
    with open(path, "rb") as f:
        for line in re.split(r"\r\n(?=\w+=|$)", f.read().decode("latin-1")):
            if "=" in line:
                name, rest = line.split("=", 1)
                found[name] = rest.split("|")
    return found


class Tables(unittest.TestCase):
    def test_commands_exported_system_dlls_imported(self):
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                dump = test_binaries.objdump(plugin(flavour))
                self.assertEqual(set(test_binaries.exports(dump)), COMMANDS)
                dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
                self.assertTrue(dlls and dlls <= test_binaries.SYSTEM_DLLS, dlls)
                self.assertNotIn(".debug", dump)
                self.assertLessEqual(os.path.getsize(plugin(flavour)), test_binaries.MAX_SIZE)

    def test_built_for_the_tree_s_machine(self):
        expected = {"x86": "pei-i386", "x64": "pei-x86-64"}[winelib.machine()]
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                dump = subprocess.run([os.environ["SK_OBJDUMP"], "-f", plugin(flavour)],
                                      stdout=subprocess.PIPE, check=True).stdout.decode()
                self.assertIn("file format " + expected, dump)


def serve(case):
    """A local HTTP server for the length of the test CASE."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), test_nsis.Answer)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    case.addCleanup(thread.join, 10)
    case.addCleanup(server.server_close)
    case.addCleanup(server.shutdown)
    return server


class Installers(winelib.WorkFolder, unittest.TestCase):
    FOLDER_PREFIX = "nsplugin-"

    def install(self, script, flavour, plugins=PLUGINS, **defines):
        """Builds SCRIPT for FLAVOUR (the plug-in from PLUGINS) with these defines, runs it with
        /S; returns its lines."""
        exe, results = self.path("setup-%s.exe" % flavour), self.path("results-%s.txt" % flavour)
        defines.update(SK_TARGET=flavour, PLUGINS=plugins, OUTFILE=exe,
                       RESULTS=winelib.winpath(results))
        build = subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8"]
                               + ["-D%s=%s" % kv for kv in defines.items()] + [script],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(build.returncode, 0, build.stdout.decode(errors="replace"))
        rc, _, _ = winelib.run(exe, "/S", timeout=150)
        self.assertEqual(rc, 0)
        return read_lines(results)

    def demo(self, flavour, port, service, plugins=PLUGINS):
        return self.install(DEMO, flavour, plugins, HTTP_HOST="127.0.0.1", HTTP_PORT=port,
                            PATH_LIST=winelib.winpath(self.path("paths.txt")),
                            LINE_SET=winelib.winpath(self.path("lines.txt")), SERVICE=service)

    def test_every_command_on_its_main_path(self):
        server = serve(self)
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                self.write(b"C:\\dev\\io.dll\r\nD:\\pub\\logo.png\r\nC:\\dev\\net.dll\r\n",
                           "paths.txt")
                self.write(b"b\r\na\r\n", "lines.txt")
                found = self.demo(flavour, server.server_address[1], "RpcSs")
                # Wine's enumeration of dependents always reports none.
                self.assertEqual(found, {"GetHostName": ["0", test_nsis.host_name()],
                                         "IsHttpRunning": ["1", ""],
                                         "CountDir": ["4", ""],
                                         "MergeFiles": ["0", ""],
                                         "GetServerDependents": ["0", ""],
                                         "stack": ["mine", ""],
                                         "unloaded": ["1", ""]})
                self.assertEqual(self.read("lines.txt"), b"a\r\nb\r\ndelta\r\nGamma\r\n")

    def test_failures_come_back_as_results(self):
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                found = self.demo(flavour, test_nsis.closed_port(self), "NoSuchService")
                self.assertEqual(found, {"GetHostName": ["0", test_nsis.host_name()],
                                         "IsHttpRunning": ["-1", ""],
                                         "CountDir": ["-1", ""],
                                         "MergeFiles": ["-1", ""],
                                         "GetServerDependents": ["-1", "Service does not exist."],
                                         "stack": ["mine", ""],
                                         "unloaded": ["1", ""]})
                self.assertFalse(os.path.exists(self.path("lines.txt")))

    def test_refused_service_manager_gives_minus_one_and_the_installer_goes_on(self):
        # The export would end the installer here; the plug-in gives the message and -1, and
        # the script runs on to its end.
        message = test_servdep.system_message(ERROR_ACCESS_DENIED).decode("latin-1").rstrip("\r\n")
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                self.write(b"b\r\na\r\n", "lines.txt")
                found = self.demo(flavour, test_nsis.closed_port(self), "RpcSs", PLUGINS_REFUSED)
                self.assertEqual(found["GetServerDependents"], ["-1", message])
                self.assertEqual(found["stack"], ["mine", ""])
                self.assertEqual(found["unloaded"], ["1", ""])

    def test_bad_use_and_the_stack(self):
        lines = b"b\r\na\r\n"
        bad = [BAD_USE, "", "1"]
        expected = {
            "countdir_no_file": bad + [""],
            "http_no_args": bad + [""],
            "http_no_port": bad + ["[127.0.0.1]"],     # nothing popped
            "merge_no_args": bad + [""],
            "merge_no_file": bad + [""],               # the lone /END taken
            "servdep_no_name": bad + [""],
            "port_word": bad + [""],
            "port_too_big": bad + [""],
            "port_empty": bad + [""],
            "port_negative": bad + [""],
            "port_trailing": bad + [""],
            "port_closed": ["-1", "", "0", ""],
            "merge_no_end": bad + ["[%s][one][two]" % winelib.winpath(self.path("lines.txt"))],
            "merge_first_end": ["0", "", "0", "[below][/END]"],
            "merge_empty_list": ["0", "", "0", ""],
            "countdir_on_mine": ["2", "", "0", "[mine]"],
            "servdep_on_mine": ["-1", "Service does not exist.", "0", "[mine]"],
            "hostname_on_mine": ["0", test_nsis.host_name(), "0", "[mine]"],
        }
        for flavour in FLAVOURS:
            with self.subTest(flavour=flavour):
                self.write(lines, "lines.txt")
                self.write(b"z\r\nY\r\n", "empty-list.txt")
                self.write(b"C:\\a\\x\r\n", "paths.txt")
                self.write(b"C:\\w\\x\r\nC:\\w\\v\\y\r\nD:\\z\r\n", WIDE, "paths.txt")
                self.write(lines, WIDE, "lines.txt")
                wide = flavour != "x86-ansi"
                found = self.install(CHECKS, flavour, WORK=winelib.winpath(self.dir),
                                     CLOSED_PORT=test_nsis.closed_port(self))
                want = dict(expected)
                if wide:
                    # Wine's enumeration of dependents always reports none.
                    want.update(countdir_wide=["4", "", "0", ""], merge_wide=["0", "", "0", ""],
                                servdep_wide=["0", "", "0", ""])
                self.assertEqual(found, want)
                self.assertEqual(self.read("lines.txt"), b"a\r\nb\r\none\r\ntwo\r\n")
                self.assertEqual(self.read("empty-list.txt"), b"Y\r\nz\r\n")
                if wide:
                    self.assertEqual(self.read(WIDE, "lines.txt"), b"a\r\nb\r\nZeta\r\n")


if __name__ == "__main__":
    unittest.main()
