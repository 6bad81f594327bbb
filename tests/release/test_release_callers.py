"""C callers of the release's library, built from the unpacked zip alone: clang in MSVC mode
linked by lld-link against lib/<arch>/setupkit.lib, and mingw-w64 against libsetupkit.dll.a, on
both widths; each calls all ten exports under Wine. A stdcall declaration, or the other
width's library, fails at link time."""
import os
import shutil
import subprocess
import unittest

import release
import test_nsis
import test_nsplugin
import winelib

HERE = os.path.dirname(os.path.abspath(__file__))
CALLER = os.path.join(HERE, "caller.c")
STDCALL = os.path.join(HERE, "stdcall.c")
WIDE = winelib.OUTSIDE
# The kernel32 calls of the callers, with the sizes of their arguments (the 32-bit names'
# decoration).
KERNEL32 = {"GetStdHandle": 4, "WriteFile": 20, "GetEnvironmentVariableA": 12,
            "GetEnvironmentVariableW": 12, "WideCharToMultiByte": 32, "ExitProcess": 4}
CLANG_TARGET = {"x86": "i686-pc-windows-msvc", "x64": "x86_64-pc-windows-msvc"}
DLLTOOL_MACHINE = {"x86": "i386", "x64": "i386:x86-64"}
MINGW = {"x86": ("i686-w64-mingw32-gcc", "_entry"), "x64": ("x86_64-w64-mingw32-gcc", "entry")}
# Freestanding: no run-time, no stack probes, no calls the compiler would add on its own.
FREESTANDING = ["-ffreestanding", "-fno-builtin", "-fno-stack-protector", "-mno-stack-arg-probe", "-O1"]


# A program for the guide's recipe: its own entry, three kernel32 calls, one export.
GUIDE_APP = r"""#include <setupkit.h>
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void entry(void)
{
    char text[260];   /* not initialised: no memset without a run-time */
    unsigned long size = 2, written;
    text[0] = '0';
    text[1] = ' ';
    if (sk_gethostname(text + 2, sizeof text - 2) != 0)
        ExitProcess(1);
    while (text[size])
        size++;
    WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, 0);
    ExitProcess(0);
}
"""


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


class Callers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = release.unpack("windows", release.fresh_folder(cls.addClassCleanup, "callers"))

    def kernel32(self, arch, folder):
        """kernel32's import library in the MSVC format, made by llvm-dlltool from a .def."""
        deco = arch == "x86"
        lines = ["LIBRARY kernel32.dll", "EXPORTS"]
        lines += ["%s@%d" % (n, size) if deco else n for n, size in KERNEL32.items()]
        with open(os.path.join(folder, "kernel32.def"), "w") as f:
            f.write("\n".join(lines) + "\n")
        lib = os.path.join(folder, "kernel32.lib")
        args = ["llvm-dlltool", "-m", DLLTOOL_MACHINE[arch], "-d", os.path.join(folder, "kernel32.def"),
                "-l", lib] + (["-k"] if deco else [])
        build = run(args)
        self.assertEqual(build.returncode, 0, build.stdout.decode(errors="replace"))
        return lib

    def msvc(self, arch, source, lib_arch, folder, exe):
        """Compiles SOURCE with clang for ARCH in MSVC mode and links it with lld-link against
        the zip's setupkit.lib of LIB_ARCH; returns the link's result."""
        obj = os.path.join(folder, os.path.basename(source) + ".obj")
        build = run(["clang", "--target=" + CLANG_TARGET[arch]] + FREESTANDING
                    + ["-I", os.path.join(self.root, "include"), "-c", source, "-o", obj])
        self.assertEqual(build.returncode, 0, build.stdout.decode(errors="replace"))
        return run(["lld-link", "/nologo", "/entry:entry", "/subsystem:console", "/nodefaultlib",
                    "/out:" + exe, obj, os.path.join(self.root, "lib", lib_arch, "setupkit.lib"),
                    self.kernel32(arch, folder)])

    def mingw(self, arch, folder, exe):
        gcc, entry = MINGW[arch]
        return run([gcc] + FREESTANDING + ["-nostdlib", "-e", entry, "-I", os.path.join(self.root, "include"),
                    CALLER, "-o", exe, os.path.join(self.root, "lib", arch, "libsetupkit.dll.a"),
                    "-lkernel32"])

    def folder(self, name):
        path = os.path.join(self.root, "build-" + name)
        os.makedirs(path)
        return path

    def call(self, exe, arch, port):
        """Runs the caller beside the zip's DLL of ARCH; returns {name: [rc, text]} and the
        fixtures' folder."""
        folder = os.path.dirname(exe)
        shutil.copy(os.path.join(self.root, arch, "setupkit.dll"), folder)
        for where in ((folder,), (folder, WIDE)):
            os.makedirs(os.path.join(*where), exist_ok=True)
            with open(os.path.join(*where, "paths.txt"), "wb") as f:
                f.write(b"C:\\dev\\io.dll\r\nD:\\pub\\logo.png\r\nC:\\dev\\net.dll\r\n")
            with open(os.path.join(*where, "lines.txt"), "wb") as f:
                f.write(b"b\r\na\r\n")
        env = dict(os.environ, SK_HOST="127.0.0.1", SK_PORT=str(port), SK_SERVICE="RpcSs",
                   SK_SERVICEW="RpcSs",
                   SK_PATHS=winelib.winpath(os.path.join(folder, "paths.txt")),
                   SK_LINES=winelib.winpath(os.path.join(folder, "lines.txt")),
                   SK_PATHSW=winelib.winpath(os.path.join(folder, WIDE, "paths.txt")),
                   SK_LINESW=winelib.winpath(os.path.join(folder, WIDE, "lines.txt")))
        with open(os.path.join(folder, "out.txt"), "wb") as out:
            p = subprocess.run(["wine", exe], stdout=out, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, env=env, timeout=120)
        self.assertEqual(p.returncode, 0)
        return test_nsplugin.read_lines(os.path.join(folder, "out.txt")), folder

    def check(self, found, folder):
        host = test_nsis.host_name()
        expected = {"sk_gethostname": ["0", host], "IsHttpRunning": ["1", ""], "CountDir": ["4", ""],
                    "mergefiles": ["0", ""], "sk_getServerDependents": ["0", ""], "done": ["0", ""]}
        expected.update({n + "W": v for n, v in expected.items() if n != "done"})
        self.assertEqual(found, expected)
        with open(os.path.join(folder, "lines.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a\r\nb\r\ndelta\r\nGamma\r\n")
        with open(os.path.join(folder, WIDE, "lines.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a\r\nb\r\nEpsilon\r\nzeta\r\n")

    def test_msvc_and_mingw_callers_call_all_ten_exports_on_both_widths(self):
        server = test_nsplugin.serve(self)
        port = server.server_address[1]
        for arch in ("x86", "x64"):
            with self.subTest(linker="lld-link", arch=arch):
                folder = self.folder("msvc-" + arch)
                exe = os.path.join(folder, "caller.exe")
                link = self.msvc(arch, CALLER, arch, folder, exe)
                self.assertEqual(link.returncode, 0, link.stdout.decode(errors="replace"))
                self.check(*self.call(exe, arch, port))
            with self.subTest(linker="mingw", arch=arch):
                folder = self.folder("mingw-" + arch)
                exe = os.path.join(folder, "caller.exe")
                link = self.mingw(arch, folder, exe)
                self.assertEqual(link.returncode, 0, link.stdout.decode(errors="replace"))
                self.check(*self.call(exe, arch, port))

    def test_the_guide_s_recipe_without_the_sdk_builds_as_pasted(self):
        # The guide's commands, run in the unpacked folder on a program that makes only the
        # kernel32 calls its .def lists.
        with open(os.path.join(self.root, "README.md"), encoding="utf-8") as f:
            recipe = release.guide_block(f.read(), "### C and C++ by hand", 1)
        self.assertIn("lld-link", recipe)
        with open(os.path.join(self.root, "app.c"), "w") as f:
            f.write(GUIDE_APP)
        built = subprocess.run(["bash", "-e"], input=recipe.encode(), cwd=self.root,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(built.returncode, 0, built.stdout.decode(errors="replace"))
        shutil.copy(os.path.join(self.root, "x86", "setupkit.dll"), self.root)
        ran = subprocess.run(["wine", os.path.join(self.root, "app.exe")], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual((ran.returncode, ran.stdout.decode()), (0, "0 %s" % test_nsis.host_name()))

    def test_a_stdcall_declaration_fails_to_link(self):
        folder = self.folder("stdcall")
        link = self.msvc("x86", STDCALL, "x86", folder, os.path.join(folder, "stdcall.exe"))
        self.assertNotEqual(link.returncode, 0)
        self.assertIn(b"_CountDir@4", link.stdout)

    def test_the_other_width_s_library_fails_to_link(self):
        for arch, other in (("x86", "x64"), ("x64", "x86")):
            with self.subTest(arch=arch):
                folder = self.folder("wrong-" + arch)
                link = self.msvc(arch, CALLER, other, folder, os.path.join(folder, "caller.exe"))
                self.assertNotEqual(link.returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(folder, "caller.exe")))


if __name__ == "__main__":
    unittest.main()
