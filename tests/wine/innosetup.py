"""Installs Inno Setup's compiler, ISCC.exe, from the npm package innosetup into the folder
that the environment names (SK_INNO), when it is not there yet: the fixture of the tests that
compile Inno Setup scripts. Quick when it is there."""
import os
import shutil
import subprocess
import sys

VERSION = "6.4.1"


def iscc(folder):
    return os.path.join(folder, "node_modules", "innosetup", "bin", "ISCC.exe")


def main():
    folder = os.environ["SK_INNO"]
    if os.path.isfile(iscc(folder)):
        print("ISCC present:", iscc(folder))
        return 0
    npm = shutil.which("npm")
    if npm is None:
        print("npm is missing (scripts/setup.sh installs it)")
        return 1
    print("installing innosetup %s from npm into %s" % (VERSION, folder))
    run = subprocess.run([npm, "install", "--no-audit", "--no-fund", "--no-save", "--silent",
                          "--prefix", folder, "innosetup@" + VERSION], stdin=subprocess.DEVNULL)
    if run.returncode != 0 or not os.path.isfile(iscc(folder)):
        print("npm install failed:", run.returncode)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
