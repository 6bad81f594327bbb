"""The 32-bit library runs on any x86: its code uses SSE registers only in the scan module's
SSE2 forms, which run after the processor has said that it has SSE2, and the prefetch
instruction only through ScanPrefetch, which tests the same first (inline in its callers, so
this is not read from the objects). Read from the library's object files with the cross
toolchain's objdump (no Wine)."""
import glob
import os
import re
import subprocess
import unittest

OBJECTS = os.environ.get("SK_SETUPKIT_OBJECTS", "")


def functions_using_sse(path):
    """{function: count} of the instructions that name an xmm register in the object."""
    dump = subprocess.run([os.environ["SK_OBJDUMP"], "-d", path], stdout=subprocess.PIPE,
                          check=True).stdout.decode()
    found = {}
    function = None
    for line in dump.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            function = m.group(1)
        elif "%xmm" in line:
            found[function] = found.get(function, 0) + 1
    return found


class Sse2OnlyWhereChosen(unittest.TestCase):
    def test_sse_instructions_only_in_the_sse2_forms(self):
        objects = glob.glob(os.path.join(OBJECTS, "*.obj"))
        self.assertTrue(any(o.endswith("scan.cpp.obj") for o in objects), OBJECTS)
        for path in objects:
            with self.subTest(object=os.path.basename(path)):
                users = functions_using_sse(path)
                if path.endswith("scan.cpp.obj"):
                    self.assertTrue(users)
                stray = [f for f in users if "Sse2" not in f]
                self.assertEqual(stray, [])


if __name__ == "__main__":
    unittest.main()
