#!/usr/bin/env python3
"""Benchmark of CountDir on generated 1,000,000-line path lists.

Two lists from one seeded directory tree: one grouped by directory as a recursive listing
gives it, one with the same lines scrambled. For each it prints the time of one CountDir
call (the native driver, median of several runs) next to `wc -l` on the same file and a
short Python equivalent, with the ratios, and a JSON line per list for other tools.

    python3 bench/countdir_bench.py [--driver PATH] [--lines N] [--runs K] [--seed S]

The driver is built by the native build (build/native/bench/countdir_driver).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DRIVER = os.path.join(HERE, "..", "build", "native", "bench", "countdir_driver")

from benchdata import count_dirs as python_count, write_path_lists as generate  # noqa: E402

def timed(fn, runs):
    times = []
    value = None
    for _ in range(runs):
        t0 = time.perf_counter()
        value = fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), value


def run_driver(driver, path):
    out = subprocess.run([driver, path], stdout=subprocess.PIPE, check=True).stdout
    return json.loads(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--driver", default=DEFAULT_DRIVER)
    ap.add_argument("--lines", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seed", type=int, default=2026)
    args = ap.parse_args()
    if not os.access(args.driver, os.X_OK):
        sys.exit("no driver at %s: build the native tree first" % args.driver)

    with tempfile.TemporaryDirectory() as tmp:
        lists = {"grouped": os.path.join(tmp, "grouped.txt"),
                 "scrambled": os.path.join(tmp, "scrambled.txt")}
        generate(lists["grouped"], lists["scrambled"], args.lines, args.seed)
        print("CountDir on %d-line lists (seed %d), median of %d runs" % (args.lines, args.seed, args.runs))
        print("%-10s %10s %9s %10s %10s %10s %9s %9s" % ("list", "MB", "result", "CountDir s", "wc -l s",
                                                      "python s", "x wc -l", "python/x"))
        for name, path in lists.items():
            run_driver(args.driver, path)   # warm the page cache
            results = [run_driver(args.driver, path) for _ in range(args.runs)]
            t_dir = statistics.median(r["seconds"] for r in results)
            t_wc, _ = timed(lambda: subprocess.run(["wc", "-l", path], stdout=subprocess.DEVNULL,
                                                    check=True), args.runs)
            t_py, py_result = timed(lambda: python_count(path), max(1, min(args.runs, 3)))
            result = results[-1]["result"]
            if result != py_result:
                sys.exit("%s: CountDir gives %d, the Python equivalent %d" % (name, result, py_result))
            size = os.path.getsize(path) / 1e6
            print("%-10s %10.1f %9d %10.4f %10.4f %10.4f %9.2f %9.1f" % (
                name, size, result, t_dir, t_wc, t_py, t_dir / t_wc, t_py / t_dir))
            print(json.dumps({"bench": "countdir", "list": name, "lines": args.lines, "result": result,
                              "seconds": t_dir, "wc_seconds": t_wc, "python_seconds": t_py}))


if __name__ == "__main__":
    main()
