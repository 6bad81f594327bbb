#!/usr/bin/env python3
"""Inputs of the benchmarks (seeded) and the plain Python equivalents they are measured against.

Generators:
  write_path_lists(grouped, scrambled, lines, seed)  path lists for CountDir, CR LF: one grouped
      by directory as a recursive listing gives it, one with the same lines scrambled
  generate_lines(rng, n)                             mixed-case lines for a line-set file
  fresh_copy(src, dest)                              a file's copy for a merge, written out

Python equivalents, also runnable as a child process so that their time and peak memory can
be taken like any other program's:
  benchdata.py countdir FILE        prints the number of distinct directories (folded)
  benchdata.py merge FILE LIST      merges LIST's lines into FILE like mergefiles
"""
import os
import random
import re
import shutil
import sys

WORDS = ["bin", "lib", "Data", "include", "src", "Docs", "res", "Plugins", "locale", "cache",
         "Themes", "Tools", "share", "modules", "Assets", "tmp", "Config", "logs", "x86", "Samples"]
EXTS = [".dll", ".exe", ".txt", ".dat", ".ini", ".xml", ".png", ".h"]
ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.\\"


def write_crlf(path, lines):
    with open(path, "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode("latin-1"))


def fresh_copy(src, dest):
    """Copies SRC to DEST for a merge, and then has the system write out every file's pending
    bytes: the merge's flushes wait for the disk, and should not wait for the bytes of the
    lists written just before it (a journalling file system's flush may take those along)."""
    shutil.copyfile(src, dest)
    os.sync()


def directory_tree(rng, count):
    """COUNT directories below a few drives and shares, as paths in walk order."""
    roots = ["C:", "D:", "E:", "\\\\build01"]
    children = {}
    nodes = [(r, 0) for r in roots]
    for i in range(count):
        parent = rng.choice(nodes) if rng.random() < 0.7 else nodes[-1]
        if parent[1] >= 9:
            parent = rng.choice(nodes[:len(roots)])
        word = rng.choice(WORDS) + str(i % 53)
        if rng.random() < 0.3:
            word = word.upper()
        node = (parent[0] + "\\" + word, parent[1] + 1)
        nodes.append(node)
        children.setdefault(parent[0], []).append(node[0])
    order = []
    for r in roots:
        stack = [r]
        while stack:
            p = stack.pop()
            order.append(p)
            stack.extend(reversed(children.get(p, [])))
    return order


def write_path_lists(path_grouped, path_scrambled, lines, seed):
    """Two CR LF path lists of LINES lines from one seeded tree: grouped and scrambled."""
    rng = random.Random(seed)
    dirs = directory_tree(rng, max(1, lines // 40))
    out = []
    while len(out) < lines:
        for d in dirs:
            for f in range(rng.randint(1, 79)):
                out.append("%s\\file%d%s" % (d, f, rng.choice(EXTS)))
                if len(out) == lines:
                    break
            if len(out) == lines:
                break
    write_crlf(path_grouped, out)
    rng.shuffle(out)
    write_crlf(path_scrambled, out)


def generate_lines(rng, n):
    """n lines like names and paths: mixed case, some shared prefixes, some repeated lines
    (in another case) so that the de-duplication has work to do."""
    prefixes = ["".join(rng.choice(ALPHABET) for _ in range(rng.randint(3, 12))) for _ in range(200)]
    out = []
    for _ in range(n):
        if out and rng.random() < 0.05:
            line = rng.choice(out).swapcase()
        else:
            tail = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(4, 30)))
            line = (rng.choice(prefixes) if rng.random() < 0.5 else "") + tail
        out.append(line)
    return out


def read_text(path, stops=b"\x1a\x00"):
    """The file's text as the C run-time's text mode reads it: up to the first Ctrl-Z (or
    other byte of STOPS), CR LF as LF."""
    with open(path, "rb") as f:
        data = f.read()
    for stop in stops:
        z = data.find(bytes([stop]))
        if z >= 0:
            data = data[:z]
    return data.replace(b"\r\n", b"\n")


# The first token of each line: what CountDir takes as the line's path.
TOKENS = re.compile(rb"^[ ,;\t\f\r]*([^ ,;\t\n\f\r]*)", re.M)


def count_dirs(path):
    """CountDir in plain Python: the distinct folded directories of the lines, ancestors
    included. Walking up from a line's directory it stops at the first one already seen,
    whose ancestors are then in the set too. A run of backslashes separates like one, and a
    name ends before it (C:\\\\a gives C: and C:\\\\a)."""
    seen = set()
    add = seen.add
    for tok in TOKENS.findall(read_text(path, b"\x1a")):   # the lists hold no NUL
        if not tok:
            continue
        i = tok.rfind(b"\\")
        d = (tok[:i] if i >= 0 else tok).lower().rstrip(b"\\")
        while d and d not in seen:
            add(d)
            i = d.rfind(b"\\")
            if i < 0:
                break
            d = d[:i].rstrip(b"\\")
    return len(seen)


def merge(path, list_path):
    """mergefiles in plain Python: the file's lines and the list's, sorted by the folded line,
    each entry equal to the one just written left out, written back with CR LF."""
    entries = [l for l in read_text(path).split(b"\n") if l]
    entries += [l for l in read_text(list_path).split(b"\n") if l]
    entries.sort(key=bytes.lower)
    out = []
    i = 0
    while i < len(entries):
        out.append(entries[i])
        if i + 1 < len(entries) and entries[i + 1].lower() == entries[i].lower():
            i += 1
        i += 1
    with open(path, "wb") as f:
        f.write(b"".join(l + b"\r\n" for l in out))


def folded_lines(path):
    """The file's non-empty lines, folded: what two merges must agree on."""
    return [l.lower() for l in read_text(path).split(b"\n") if l]


def main(argv):
    if len(argv) == 3 and argv[1] == "countdir":
        print(count_dirs(argv[2]))
    elif len(argv) == 4 and argv[1] == "merge":
        merge(argv[2], argv[3])
    else:
        sys.exit("usage: benchdata.py countdir FILE | merge FILE LIST")


if __name__ == "__main__":
    main(sys.argv)
