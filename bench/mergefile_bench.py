#!/usr/bin/env python3
"""Benchmark of mergefiles (not a test): merges a list into a copy of a generated, seeded file
of mixed-case lines with CR LF line ends, and prints its time next to GNU `sort -f` on the same
lines, multi-threaded (its default) and with --parallel=1. Each figure is the median of a few
runs; the file is copied anew before each merge, outside the timing.

    bench/mergefile_bench.py [--driver PATH] [--lines N] [--list N] [--runs N] [--seed N]
                             [--wine TREE [--dll PATH]]

The driver is build/native/bench/mergefile_driver (the native build); with --wine, a Windows
tree's skbench.exe (TREE/bench) under Wine, calling TREE/bin/setupkit.dll (or the DLL named by
--dll), in the prefix TREE/bench/wineprefix that bench/run makes (made here when missing). sort runs with
LC_ALL=C, so that it compares bytes as the merge does, and writes its output to a file. The
merge's time includes what sort does not do: the journal of the old bytes and then the
rewritten file are flushed to the disk (fsync).
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

from benchdata import fresh_copy, generate_lines as generate  # noqa: E402


def timed(cmd, env=None):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def winpath(path):
    """The Windows form of a Unix path, as Wine maps the root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(prefix):
    """The environment for Wine in PREFIX, made once, with its wineserver kept alive."""
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree=;mshtml=")
    os.makedirs(prefix, exist_ok=True)
    subprocess.run(["wineserver", "-p60"], env=env, stdin=subprocess.DEVNULL)
    ready = os.path.join(prefix, "sk-bench-ready")
    if not os.path.exists(ready):
        subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=300)
        open(ready, "w").close()
    return env


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--driver", default=os.path.join(HERE, "..", "build", "native", "bench", "mergefile_driver"))
    ap.add_argument("--lines", type=int, default=1000000)
    ap.add_argument("--list", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--seed", type=int, default=20261220)
    ap.add_argument("--wine", metavar="TREE", help="a Windows build tree: its skbench.exe under Wine")
    ap.add_argument("--dll", help="with --wine: the setupkit.dll to call (default TREE/bin/setupkit.dll)")
    args = ap.parse_args()
    env = None
    if args.wine:
        exe = os.path.join(args.wine, "bench", "skbench.exe")
        dll = winpath(args.dll or os.path.join(args.wine, "bin", "setupkit.dll"))
        args.wine = os.path.abspath(args.wine)
        env = wine_env(os.path.join(args.wine, "bench", "wineprefix"))
        driver = lambda target, listing: ["wine", exe, dll, "mergefiles", winpath(target), winpath(listing)]
    else:
        exe = args.driver
        driver = lambda target, listing: [exe, target, listing]
    if not os.path.exists(exe):
        sys.exit("no driver at %s: build the native preset (or the Windows tree's skbench) first" % exe)

    rng = random.Random(args.seed)
    lines = generate(rng, args.lines)
    strings = generate(rng, args.list)
    work = tempfile.mkdtemp(prefix="mergefile-bench-")
    try:
        base = os.path.join(work, "base.txt")
        target = os.path.join(work, "lines.txt")
        listing = os.path.join(work, "list.txt")
        plain = os.path.join(work, "plain.txt")
        with open(base, "wb") as f:
            f.write("".join(l + "\r\n" for l in lines).encode("latin-1"))
        with open(listing, "wb") as f:
            f.write("".join(s + "\n" for s in strings).encode("latin-1"))
        # sort gets the same lines, the list's included, with LF ends (it has no text mode).
        with open(plain, "wb") as f:
            f.write("".join(l + "\n" for l in lines + strings).encode("latin-1"))

        merge = []
        for _ in range(args.runs):
            fresh_copy(base, target)
            p = subprocess.run(driver(target, listing), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                               env=env, check=False)
            report = json.loads(p.stdout.decode().strip().splitlines()[-1])
            if report["result"] != 0:
                sys.exit("mergefiles returned %d" % report["result"])
            merge.append(report["seconds"])

        env = dict(os.environ, LC_ALL="C")
        out = os.path.join(work, "sorted.txt")
        sort_mt = [timed(["sort", "-f", "-o", out, plain], env) for _ in range(args.runs)]
        sort_1 = [timed(["sort", "-f", "--parallel=1", "-o", out, plain], env) for _ in range(args.runs)]

        m, s_mt, s_1 = statistics.median(merge), statistics.median(sort_mt), statistics.median(sort_1)
        print("lines %d + list %d, median of %d runs" % (args.lines, args.list, args.runs))
        print("mergefiles                 %8.3f s" % m)
        print("sort -f (default threads)  %8.3f s   merge/sort %.2f" % (s_mt, m / s_mt))
        print("sort -f --parallel=1       %8.3f s   merge/sort %.2f" % (s_1, m / s_1))
        print(json.dumps({"lines": args.lines, "list": args.list, "runs": args.runs, "mergefiles": m,
                          "sort_f": s_mt, "sort_f_parallel_1": s_1}))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
