"""The 32-bit library runs on any x86: its code uses SSE registers only in the scan module's
SSE2 forms, which run after the processor has said that it has SSE2, and the prefetch
instruction only through ScanPrefetch, which tests the same first (inline in its callers, so
this is not read from the objects). A 32-bit caller need keep its stack aligned to 4 bytes
only: a function that keeps an SSE register on its stack aligns the stack itself. Read from the
library's object files with the cross toolchain's objdump (no Wine): the library's and the
custom actions' copy, built for size."""
import glob
import os
import re
import subprocess
import unittest

# The folders of the two copies' objects, os.pathsep between them.
OBJECT_FOLDERS = os.environ.get("SK_SETUPKIT_OBJECTS", "").split(os.pathsep)


def disassembly(path):
    """The object's instructions, each as (the function it lies in, the line of objdump)."""
    dump = subprocess.run([os.environ["SK_OBJDUMP"], "-d", path], stdout=subprocess.PIPE,
                          check=True).stdout.decode()
    function = None
    for line in dump.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            function = m.group(1)
        else:
            yield function, line


def functions_using_sse(path):
    """{function: count} of the instructions that name an xmm register in the object."""
    found = {}
    for function, line in disassembly(path):
        if "%xmm" in line:
            found[function] = found.get(function, 0) + 1
    return found


def unaligned_sse_stack_users(path):
    """The functions of the object that keep an xmm register on the stack (an instruction that
    names one and a place on the stack) without aligning the stack to 16 bytes."""
    users, aligns = set(), set()
    for function, line in disassembly(path):
        if re.search(r"\band +\$0xfffffff0,%esp", line):
            aligns.add(function)
        elif "%xmm" in line and re.search(r"\(%e[sb]p", line):
            users.add(function)
    return sorted(users - aligns)


def objects_of_each_copy():
    """[(folder, its object files)] for each copy of the modules."""
    return [(folder, glob.glob(os.path.join(folder, "*.obj"))) for folder in OBJECT_FOLDERS]


class Sse2OnlyWhereChosen(unittest.TestCase):
    def test_sse_instructions_only_in_the_sse2_forms(self):
        for folder, objects in objects_of_each_copy():
            self.assertTrue(any(o.endswith("scan.cpp.obj") for o in objects), folder)
        for path in [o for _, objects in objects_of_each_copy() for o in objects]:
            with self.subTest(object=path):
                users = functions_using_sse(path)
                if path.endswith("scan.cpp.obj"):
                    self.assertTrue(users)
                stray = [f for f in users if "Sse2" not in f]
                self.assertEqual(stray, [])

    def test_sse_registers_on_the_stack_only_where_it_is_aligned(self):
        for folder, objects in objects_of_each_copy():
            self.assertTrue(objects, folder)
            for path in objects:
                with self.subTest(object=path):
                    self.assertEqual(unaligned_sse_stack_users(path), [])


if __name__ == "__main__":
    unittest.main()
