"""sk_getServerDependents under Wine through skcall: the service manager's answers and the
system's own message texts, compared with what FormatMessageA gives for the same code."""
import os
import unittest

import winelib

ERROR_SERVICE_DOES_NOT_EXIST = 1060
INSTALLED = "RpcSs"        # present in every new prefix
UNKNOWN = "NoSuchService"


def system_message(code):
    """The bytes that FormatMessageA gives for CODE under Wine, through the helper program."""
    rc, out, _ = winelib.run(os.environ["SK_SYSMESSAGE"], code)
    line = out.strip()
    if rc != 0:
        raise AssertionError("FormatMessageA failed for %d: %r" % (code, line))
    return bytes.fromhex(line.decode())


def as_printed(text):
    """TEXT as skcall prints it on its second line: through the text-mode stream, LF to CR LF,
    followed by its own line end."""
    return text.replace(b"\n", b"\r\n") + b"\r\n"


def call(*args):
    rc, out, _ = winelib.run(winelib.binary("skcall.exe"), "sk_getServerDependents", *args)
    first, _, rest = out.partition(b"\r\n")
    return rc, int(first), rest


class Dependents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.message = system_message(ERROR_SERVICE_DOES_NOT_EXIST)

    def test_unknown_service_gives_the_systems_message(self):
        self.assertTrue(self.message.endswith(b"\r\n"))
        for args in ([UNKNOWN], [UNKNOWN, "4096"], [UNKNOWN, str(len(self.message) + 1)]):
            with self.subTest(args=args):
                self.assertEqual(call(*args), (0, -1, as_printed(self.message)))

    def test_message_too_long_for_the_buffer_is_cut_and_terminated(self):
        for size in (1, 2, 10, len(self.message) - 1, len(self.message)):
            with self.subTest(size=size):
                # skcall prints the buffer up to its NUL or its end: a missing terminator
                # or bytes that FormatMessageA left behind would show.
                self.assertEqual(call(UNKNOWN, str(size)), (0, -1, as_printed(self.message[:size - 1])))

    def test_installed_service_gives_zero(self):
        rc, out, _ = winelib.run("reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\" + INSTALLED)
        self.assertEqual(rc, 0, out)
        # Wine's enumeration reports no dependents: the empty text.
        for args in ([INSTALLED], [INSTALLED.upper(), "1"]):
            with self.subTest(args=args):
                self.assertEqual(call(*args), (0, 0, b"\r\n"))

    def test_size_zero_writes_nothing(self):
        self.assertEqual(call(INSTALLED, "0"), (0, -2, b"\r\n"))


if __name__ == "__main__":
    unittest.main()
