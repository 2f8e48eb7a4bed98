"""JSON replies as the program reads them: raw UTF-8, one line, `ok` and `message` first.

The program finds a key as its first quoted occurrence followed by a colon, so a reply
never repeats a top-level key inside a nested value that comes before it.
"""
import json


def dumps(value):
    """One-line JSON with raw UTF-8 (no \\u escapes for non-ASCII text)."""
    return json.dumps(value, ensure_ascii=False, allow_nan=False)


def data(ok=True, message="", **fields):
    """A data reply: {"ok": ..., "message": ..., then the fields in the given order}."""
    return dumps({"ok": bool(ok), "message": message, **fields})


def failure(message, **fields):
    return data(False, message, **fields)
