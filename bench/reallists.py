#!/usr/bin/env python3
"""Inputs of the benchmarks made from this machine's own files at run time (none of them is
kept): path lists for CountDir from the file system's walk and the package manager's file
lists, and word lists for mergefiles from the installed documentation.

  path_lists(work, rng)   [(name, path)]: the package lists; `find / -xdev` in walk order and
                          shuffled; four drives of the walk plus the package lists, in walk
                          order and shuffled
  word_lists(work, rng)   [(name, file path, list path)]: the documentation's distinct words,
                          shuffled, and every word as it comes, each with a list of 1,000 of
                          its words to merge

A path becomes a drive's: C: and the path with backslashes. Lines longer than 250 bytes are
left out (a read of CountDir takes at most 259 characters, which the Python equivalent does
not model), and so are names with a Ctrl-Z or CR (which end or change a line's text).
"""
import glob
import gzip
import os
import re
import subprocess

MAX_LINE = 250


def _drive(paths, drive):
    return [drive + p.replace(b"/", b"\\") for p in paths]


def _usable(line):
    return len(line) <= MAX_LINE and b"\x1a" not in line and b"\r" not in line


def _write(path, lines):
    with open(path, "wb") as f:
        f.write(b"".join(l + b"\r\n" for l in lines))


def _walk():
    out = subprocess.run(["find", "/", "-xdev"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    return [p for p in out.split(b"\n") if p]


def _package_lists():
    paths = []
    for name in sorted(glob.glob("/var/lib/dpkg/info/*.list")):
        with open(name, "rb") as f:
            paths += [p for p in f.read().split(b"\n") if p]
    return paths


def path_lists(work, rng):
    walk = _walk()
    packages = _package_lists()
    lists = []

    def add(name, lines):
        lines = [l for l in lines if _usable(l)]
        path = os.path.join(work, "real-%s.txt" % re.sub(r"\W+", "-", name))
        _write(path, lines)
        lists.append((name, path))

    add("package lists", _drive(packages, b"C:"))
    walked = _drive(walk, b"C:")
    add("find, walk order", walked)
    shuffled = list(walked)
    rng.shuffle(shuffled)
    add("find, shuffled", shuffled)
    big = []
    for drive in (b"C:", b"D:", b"E:", b"F:"):
        big += _drive(walk, drive)
    big += _drive(packages, b"G:")
    add("4 drives + packages, walk", big)
    rng.shuffle(big)
    add("4 drives + packages, shuffled", big)
    return lists


WORD = re.compile(rb"[A-Za-z][A-Za-z0-9_'-]*")


def _doc_words():
    words = []
    for root, _, files in os.walk("/usr/share/doc"):
        for name in sorted(files):
            path = os.path.join(root, name)
            if os.path.islink(path):
                continue
            try:
                if name.endswith(".gz"):
                    with gzip.open(path, "rb") as f:
                        data = f.read(4 << 20)
                else:
                    with open(path, "rb") as f:
                        data = f.read(4 << 20)
            except (OSError, EOFError):
                continue
            if b"\0" in data[:4096]:
                continue   # not text
            words += WORD.findall(data)
    return words


def word_lists(work, rng, every_max=2000000):
    words = [w for w in _doc_words() if len(w) <= MAX_LINE]
    distinct, seen = [], set()
    for w in words:
        if w.lower() not in seen:
            seen.add(w.lower())
            distinct.append(w)
    rng.shuffle(distinct)
    lists = []
    for name, lines in (("doc words, distinct", distinct), ("doc words, every one", words[:every_max])):
        base = os.path.join(work, "real-%s.txt" % re.sub(r"\W+", "-", name))
        listing = base[:-4] + "-list.txt"
        _write(base, lines)
        _write(listing, [rng.choice(words) for _ in range(1000)])
        lists.append((name, base, listing))
    return lists
