"""Makes the release tests' Wine prefix, new each run, with one persistent wineserver for it."""
import os
import sys

import release  # noqa: F401  (puts tests/wine on the path)
import wineprefix

WORK = os.environ["SK_WINE_WORK"]
PREFIX = os.environ["WINEPREFIX"]


def main():
    if not wineprefix.new_prefix(WORK, PREFIX):
        return 1
    print("prefix ready:", PREFIX)
    return 0


if __name__ == "__main__":
    sys.exit(main())
