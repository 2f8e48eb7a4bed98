"""The tree labels' nesting verdicts of large texts, kept across starts in the user's cache
folder under the text's digest: a start after another over the same texts scans none of them
again; each change of a text is judged anew; a file that nobody else may have written is the
only one read."""
import os
import signal

import pytest

from clients.user.gui_session import json_marks, nesting_cache
from session_data import other_client

KINDS = ("material", "geometry", "films")
POLYGON = '{"shape": "poly", "material": {"$ref": "pd/glass_n15"}, "vertices": [[%d.0, 0.0], ' \
          '[%d.5, 0.0], [%d.5, 0.5]]}'
DEEP = ', "x": ' + "[" * 101 + "]" * 101 + "  "     # deeper than a payload may nest
FLAT = ', "x": "' + "[" * 101 + "]" * 101 + '"'     # as long, its brackets in a text


def _layout(key, name="Layout", deep=False):
    """A payload text of about 1.2 MiB: a layout of plain polygons, then a member nesting
    too deep when `deep`, else one as long that does not nest."""
    children = ", ".join(POLYGON % (i, i, i) for i in range(12000))
    return (f'{{"key": "{key}", "name": "{name}", "shape": "collection", "dim": "2d", '
            f'"children": [{children}]{DEEP if deep else FLAT}}}')


@pytest.fixture
def cache(tmp_path, monkeypatch):
    """The user's cache folder of this test's starts."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    return tmp_path / "cache" / "lumra"


@pytest.fixture
def start(connect, monkeypatch):
    """start(server) -> (the three trees, the large texts scanned) of a session's start."""
    real = json_marks.deeper_than
    scanned = []

    def counted(text, bound, at=0):
        if len(text) - at >= nesting_cache.CACHED_FROM:
            scanned.append(text)
        return real(text, bound, at)
    monkeypatch.setattr(json_marks, "deeper_than", counted)

    def run(server):
        scanned.clear()
        app = connect(server, language="en")
        return [app.tree_flat(k) for k in KINDS], len(scanned)
    return run


def _label(trees, key):
    line = next(line for line in trees[1].splitlines() if line.startswith(f"L\t{key}\t"))
    return line.split("\t")[2]


def test_a_start_after_another_scans_no_stored_text_again(devserver, cache, start):
    other_client(devserver, [("put", "geometry", ["bench"], _layout(f"lay{i}", f"Layout {i}"), "")
                             for i in range(3)])
    trees, scanned = start(devserver)
    assert scanned == 3 and [_label(trees, f"lay{i}") for i in range(3)] == [
        "Layout 0", "Layout 1", "Layout 2"]
    assert start(devserver) == (trees, 0)
    # private to the user, as the program's font atlas
    assert (cache.stat().st_mode & 0o777, (cache / "label_nesting").stat().st_mode & 0o777) \
        == (0o700, 0o600)


# (case, the other client's requests before each later start, the label and the texts
# scanned at each start after the first, whose text is _layout("lay"))
CHANGES = [
    ("the text changed by another client",
     [[("edit", "lay", _layout("lay", deep=True))]], [("lay", 1)]),
    ("the same key stored again",
     [[("delete", "lay"), ("put", "geometry", [], _layout("lay", deep=True), "")]], [("lay", 1)]),
    ("a text that comes back to its old one",
     [[("edit", "lay", _layout("lay", deep=True))], [("edit", "lay", _layout("lay"))]],
     [("lay", 1), ("Layout", 0)]),
    ("another name, nothing deep",
     [[("edit", "lay", _layout("lay", "Renamed"))]], [("Renamed", 1)]),
]


@pytest.mark.parametrize("case, steps, seen", CHANGES, ids=[c[0] for c in CHANGES])
def test_each_change_of_a_text_is_judged_anew(devserver, cache, start, case, steps, seen):
    other_client(devserver, [("put", "geometry", [], _layout("lay"), "")])
    trees, scanned = start(devserver)
    assert (_label(trees, "lay"), scanned) == ("Layout", 1)
    for calls, expected in zip(steps, seen):
        other_client(devserver, calls)
        trees, scanned = start(devserver)
        assert (_label(trees, "lay"), scanned) == expected


class Held(Exception):
    """A start held (no OSError, which the cache takes as a file it cannot read)."""


def _fifo(folder):
    (folder / "label_nesting").unlink()
    os.mkfifo(folder / "label_nesting", 0o600)


def _link(folder):
    real = folder.parent / "elsewhere"
    (folder / "label_nesting").rename(real)
    (folder / "label_nesting").symlink_to(real)


# (case, what is done to the cache after the first start, whether the next start reads it)
PLACES = [
    ("the user's own", lambda folder: None, True),
    ("a file others may write", lambda folder: (folder / "label_nesting").chmod(0o666), False),
    ("a folder others may write", lambda folder: folder.chmod(0o777), False),
    ("a link", _link, False),
    ("a FIFO", _fifo, False),
    ("a file of another owner", lambda folder: os.chown(folder / "label_nesting", 4321, -1),
     False),
    ("a damaged file", lambda folder: (folder / "label_nesting").write_bytes(b"\xff\0 1\n" * 99),
     False),
]


@pytest.mark.parametrize("case, change, read", PLACES, ids=[p[0] for p in PLACES])
def test_only_a_file_nobody_else_may_write_is_read(devserver, cache, start, case, change, read):
    other_client(devserver, [("put", "geometry", [], _layout("lay", deep=True), "")])
    assert start(devserver)[1] == 1
    change(cache)

    def held(*_):
        raise Held("the start waits on the cache file")
    signal.signal(signal.SIGALRM, held)
    signal.alarm(5)
    try:
        trees, scanned = start(devserver)
    finally:
        signal.alarm(0)
    assert (_label(trees, "lay"), scanned) == ("lay", 0 if read else 1)


def test_a_cache_folder_that_cannot_be_made_leaves_the_start_as_it_was(devserver, monkeypatch,
                                                                       tmp_path, start):
    blocked = tmp_path / "file"
    blocked.write_text("")
    monkeypatch.setenv("XDG_CACHE_HOME", str(blocked))
    other_client(devserver, [("put", "geometry", [], _layout("lay"), "")])
    for _ in range(2):
        trees, scanned = start(devserver)
        assert (_label(trees, "lay"), scanned) == ("Layout", 1)


@pytest.mark.parametrize("environ, folder", [
    ({"XDG_CACHE_HOME": "/x/cache", "HOME": "/home/u"}, "/x/cache/lumra"),
    ({"XDG_CACHE_HOME": "relative", "HOME": "/home/u"}, "/home/u/.cache/lumra"),
    ({"HOME": "/home/u"}, "/home/u/.cache/lumra"),
    ({"HOME": "relative"}, ""),
])
def test_the_cache_folder_is_the_programs(environ, folder):
    assert nesting_cache.cache_folder(environ) == folder
