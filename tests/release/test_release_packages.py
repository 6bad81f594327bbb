"""The release's packages for C build systems, used from the unpacked zip: consumer projects
(tests/release/consumer) find it with find_package(setupkit 1.0 CONFIG REQUIRED) and link
setupkit::setupkit, built by mingw-w64 and by clang in MSVC mode with lld-link, both widths; the
package picks the width and the import library, and the callers call all ten exports under Wine.
The pkg-config file of each width builds the same caller with mingw-w64."""
import os
import shlex
import subprocess
import unittest

import release
import test_nsplugin
import test_release_callers as callers

HERE = os.path.dirname(os.path.abspath(__file__))
CONSUMER = os.path.join(HERE, "consumer")
MINGW = {"x86": ("i686-w64-mingw32", "_entry"), "x64": ("x86_64-w64-mingw32", "entry")}


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)


class Packages(unittest.TestCase):
    # The callers' test's ways of making kernel32's library, running a caller and judging it.
    kernel32 = callers.Callers.kernel32
    call = callers.Callers.call
    check = callers.Callers.check

    @classmethod
    def setUpClass(cls):
        cls.root = release.unpack("windows", release.fresh_folder(cls.addClassCleanup, "packages"))
        cls.work = release.fresh_folder(cls.addClassCleanup, "consumers")

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        return path

    def consume(self, name, toolchain, defines):
        """Configures and builds the consumer project; returns (caller.exe, what the package chose)."""
        build = self.folder(name)
        args = ["cmake", "-S", CONSUMER, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(CONSUMER, toolchain),
                "-DCMAKE_PREFIX_PATH=" + self.root] + ["-D%s=%s" % kv for kv in defines.items()]
        made = run(args)
        self.assertEqual(made.returncode, 0, made.stdout.decode(errors="replace"))
        made = run(["cmake", "--build", build])
        self.assertEqual(made.returncode, 0, made.stdout.decode(errors="replace"))
        with open(os.path.join(build, "chosen.txt")) as f:
            return os.path.join(build, "caller.exe"), f.read().split("\n")[:4]

    def test_find_package_by_mingw_and_clang_msvc_consumers_on_both_widths(self):
        server = test_nsplugin.serve(self)
        for arch in ("x86", "x64"):
            prefix, entry = MINGW[arch]
            for kind, toolchain, defines, implib in (
                    ("mingw", "mingw-w64.cmake", {"SK_MINGW_PREFIX": prefix, "SK_ENTRY": entry}, "libsetupkit.dll.a"),
                    ("msvc", "clang-msvc.cmake", {"SK_CLANG_TARGET": callers.CLANG_TARGET[arch]}, "setupkit.lib")):
                with self.subTest(consumer=kind, arch=arch):
                    if kind == "msvc":
                        defines["SK_KERNEL32"] = self.kernel32(arch, self.folder("kernel32-" + arch))
                    exe, chosen = self.consume("%s-%s" % (kind, arch), toolchain, defines)
                    self.assertEqual(chosen, [arch, release.version(),
                                              os.path.join(self.root, "lib", arch, implib),
                                              os.path.join(self.root, arch, "setupkit.dll")])
                    self.check(*self.call(exe, arch, server.server_address[1]))

    def test_an_older_major_version_is_not_found_and_a_newer_minor_is_refused(self):
        major, minor = (int(n) for n in release.version().split(".")[:2])
        cases = (("%d.%d" % (major, minor), True), ("%d.0" % major, True), ("%d" % major, True),
                 ("%d.9" % (major - 1), False), ("%d.%d" % (major, minor + 1), False), ("%d.0" % (major + 1), False))
        for wanted, found in cases:
            with self.subTest(wanted=wanted):
                script = os.path.join(self.folder("version-" + wanted), "CMakeLists.txt")
                with open(script, "w") as f:
                    f.write("cmake_minimum_required(VERSION 3.20)\nproject(v C)\n"
                            "find_package(setupkit %s CONFIG)\nif(NOT setupkit_FOUND)\n"
                            "  message(FATAL_ERROR \"not found\")\nendif()\n" % wanted)
                made = run(["cmake", "-S", os.path.dirname(script), "-B", os.path.join(os.path.dirname(script), "b"),
                            "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(CONSUMER, "mingw-w64.cmake"),
                            "-DSK_MINGW_PREFIX=i686-w64-mingw32", "-DSK_ENTRY=_entry",
                            "-DCMAKE_PREFIX_PATH=" + self.root])
                self.assertEqual(made.returncode == 0, found, made.stdout.decode(errors="replace"))

    def test_pkg_config_builds_the_mingw_caller_on_both_widths(self):
        server = test_nsplugin.serve(self)
        for arch in ("x86", "x64"):
            with self.subTest(arch=arch):
                env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.root, "lib", arch, "pkgconfig"))
                flags = run(["pkg-config", "--cflags", "--libs", "setupkit"], env=env)
                self.assertEqual(flags.returncode, 0, flags.stdout.decode(errors="replace"))
                prefix, entry = MINGW[arch]
                exe = os.path.join(self.folder("pkg-config-" + arch), "caller.exe")
                made = run([prefix + "-gcc"] + callers.FREESTANDING + ["-nostdlib", "-e", entry, callers.CALLER,
                           "-o", exe] + shlex.split(flags.stdout.decode()) + ["-lkernel32"])
                self.assertEqual(made.returncode, 0, made.stdout.decode(errors="replace"))
                self.check(*self.call(exe, arch, server.server_address[1]))


if __name__ == "__main__":
    unittest.main()
