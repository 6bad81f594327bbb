"""The fixture tables that the native suites and the Wine tests share (tables/*.json beside
this file; tables.h reads the same files for the native suites)."""
import json
import os

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tables")


def load(name):
    """The table NAME.json: its list of rows (the one list it holds beside "about")."""
    with open(os.path.join(FOLDER, name + ".json"), encoding="ascii") as f:
        table = json.load(f)
    rows = [v for k, v in table.items() if k != "about"]
    assert len(rows) == 1, name
    return rows[0]


def text(value):
    """The bytes of a text of the tables: a string (each character one byte), or a list of
    pieces, each a string, [string, n] for n copies, or {"lines": [...]} for lines each ended
    by CR LF; None stays None."""
    if value is None:
        return None
    if isinstance(value, str):
        return value.encode("latin-1")
    if isinstance(value, dict):
        return b"".join(text(line) + b"\r\n" for line in value["lines"])
    if len(value) == 2 and isinstance(value[1], int):
        return text(value[0]) * value[1]
    return b"".join(text(piece) for piece in value)
