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


def call(*args, export="sk_getServerDependents"):
    rc, out, _ = winelib.run(winelib.binary("skcall.exe"), export, *args)
    first, _, rest = out.partition(b"\r\n")
    return rc, int(first), rest


def call_wide(*args):
    """The wide form: skcall prints its text as UTF-8."""
    return call(*args, export="sk_getServerDependentsW")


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
        self.assertEqual(call_wide(INSTALLED, "0"), (0, -2, b"\r\n"))

    def test_wide_form_gives_the_same_message_cut_in_characters(self):
        # Wine's message is ASCII: the same bytes in UTF-8. The sizes count characters.
        for args in ([UNKNOWN], [UNKNOWN, str(len(self.message) + 1)]):
            with self.subTest(args=args):
                self.assertEqual(call_wide(*args), (0, -1, as_printed(self.message)))
        for size in (1, 2, 10, len(self.message)):
            with self.subTest(size=size):
                self.assertEqual(call_wide(UNKNOWN, str(size)), (0, -1, as_printed(self.message[:size - 1])))
        self.assertEqual(call_wide(INSTALLED.lower()), (0, 0, b"\r\n"))


class NameOutsideTheCodePage(unittest.TestCase):
    """The prefix's service named with characters outside code page 1252: only the wide form
    finds it. The narrow form gets the name as the code page has it (best fit and '?')."""
    NAME = winelib.OUTSIDE_SERVICE

    def test_wide_form_opens_it_and_the_narrow_one_does_not(self):
        self.assertEqual(call_wide(self.NAME), (0, 0, b"\r\n"))
        self.assertEqual(call_wide(self.NAME.upper()), (0, 0, b"\r\n"))
        message = system_message(ERROR_SERVICE_DOES_NOT_EXIST)
        self.assertEqual(call(self.NAME), (0, -1, as_printed(message)))


if __name__ == "__main__":
    unittest.main()
