"""The release under test: the zips of build/release, unpacked into a fresh folder outside the
build tree, as a setup author unpacks them; and the project's version."""
import os
import re
import shutil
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


def zip_path(kind):
    """kind 'windows' or 'nsis'."""
    name = ("setupkit-%s-windows.zip" if kind == "windows" else "nsSetupKit-%s-nsis.zip") % version()
    return os.path.join(RELEASE, name)


def fresh_folder(cleanup, prefix):
    """A new folder outside the build tree (the system's temporary folder), removed by the
    CLEANUP given (a test's addCleanup or a class's addClassCleanup)."""
    folder = tempfile.mkdtemp(prefix="sk-release-" + prefix + "-")
    cleanup(shutil.rmtree, folder, True)
    return folder


def unpack(kind, folder):
    """Unpacks the zip of KIND into FOLDER (which may exist and hold files); returns FOLDER."""
    with zipfile.ZipFile(zip_path(kind)) as z:
        z.extractall(folder)
    return folder
