"""The release under test: the zips of build/release, unpacked into a fresh folder outside the
build tree, as a setup author unpacks them; and the project's version."""
import os
import re
import shutil
import struct
import sys
import tempfile
import zipfile

RELEASE = os.environ.get("SK_RELEASE", "")
SOURCE = os.environ.get("SK_SOURCE", "")
# The tests of the Windows trees hold what these tests share with them (Wine, peers, Xvfb).
sys.path.insert(0, os.path.join(SOURCE, "tests", "wine"))


def version():
    """The project's version, as project(VERSION ...) in the top-level CMakeLists.txt says."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(\S+ VERSION (\d+\.\d+\.\d+\.\d+)", f.read()).group(1)


ZIP_NAMES = {"windows": "setupkit-%s-windows.zip", "nsis": "nsSetupKit-%s-nsis.zip",
             "symbols": "setupkit-%s-symbols.zip"}
# The folder that each zip unpacks into: the NSIS zip has none (it unpacks into NSIS's folder).
ZIP_FOLDERS = {"windows": "setupkit-%s", "nsis": "", "symbols": "setupkit-%s-symbols"}


def zip_path(kind, release=None):
    """kind 'windows', 'nsis' or 'symbols'; in the folder RELEASE (by default the release's)."""
    return os.path.join(release or RELEASE, ZIP_NAMES[kind] % version())


def zip_folder(kind):
    """The folder at the top of the zip of KIND ('' for none)."""
    return ZIP_FOLDERS[kind].replace("%s", version())


def fresh_folder(cleanup, prefix):
    """A new folder outside the build tree (the system's temporary folder), removed by the
    CLEANUP given (a test's addCleanup or a class's addClassCleanup)."""
    folder = tempfile.mkdtemp(prefix="sk-release-" + prefix + "-")
    cleanup(shutil.rmtree, folder, True)
    return folder


def unpack(kind, folder, release=None):
    """Unpacks the zip of KIND into FOLDER (which may exist and hold files); returns the folder
    of its files: the zip's own folder in FOLDER, or FOLDER for the NSIS zip."""
    with zipfile.ZipFile(zip_path(kind, release)) as z:
        z.extractall(folder)
    return os.path.join(folder, zip_folder(kind)) if zip_folder(kind) else folder


def guide_block(text, heading, index=0):
    """The block of code (lines indented by four spaces) number INDEX (0 the first) after the
    line HEADING of a guide, unindented: a snippet as a user pastes it."""
    lines = text.split("\n")
    at = lines.index(heading) + 1
    for _ in range(index + 1):
        while not lines[at].startswith("    "):
            at += 1
        block = []
        while at < len(lines) and (lines[at].startswith("    ") or not lines[at].strip()):
            block.append(lines[at][4:])
            at += 1
    return "\n".join(block).strip("\n") + "\n"


def _node(data, at):
    """One node of a version resource at offset AT: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        node = _node(data, child)
        children.append(node)
        child = (node[3] + 3) & ~3
    return key, value, children, end


def version_resource(path):
    """The version resource of a Windows binary: (file version, product version, {string name:
    value}), the versions as 'a.b.c.d'; None when the binary has none."""
    with open(path, "rb") as f:
        data = f.read()
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    at = data.find(key)
    if at < 6:
        return None
    _, value, children, _ = _node(data, at - 6)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", value)
    assert signature == 0xFEEF04BD

    def text(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, entries, _ in tables:
                for entry, raw, _, _ in entries:
                    strings[entry] = raw.decode("utf-16-le").rstrip("\0")
    return text(file_ms, file_ls), text(product_ms, product_ls), strings


def with_version(source, target, version):
    """Copies the binary SOURCE to TARGET with VERSION ('a.b.c.d') as its fixed file and
    product version: the numbers that installers compare."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    a, b, c, d = (int(n) for n in version.split("."))
    struct.pack_into("<4I", data, at + 8, (a << 16) | b, (c << 16) | d, (a << 16) | b, (c << 16) | d)
    with open(target, "wb") as f:
        f.write(data)
