"""Makes the release tests' Wine prefix, new each run, with one persistent wineserver for it."""
import os
import shutil
import subprocess
import sys

import release  # noqa: F401  (puts tests/wine on the path)
import wineprefix

WORK = os.environ["SK_WINE_WORK"]
PREFIX = os.environ["WINEPREFIX"]


def main():
    if os.path.isdir(PREFIX):
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(PREFIX)
    if not wineprefix.start_server(WORK):
        return 1
    with open(os.path.join(WORK, "wineboot.log"), "wb") as log:
        boot = subprocess.run(["wineboot", "-i"], stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                              timeout=200)
    if boot.returncode != 0:
        print("wineboot failed:", boot.returncode)
        return 1
    # The tests run in a new session of the finished prefix (see tests/wine/wineprefix.py).
    for args in (["wineserver", "-k"], ["wineserver", "-w"]):
        subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
    if not wineprefix.start_server(WORK):
        return 1
    print("prefix ready:", PREFIX)
    return 0


if __name__ == "__main__":
    sys.exit(main())
