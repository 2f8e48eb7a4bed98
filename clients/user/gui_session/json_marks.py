"""The marks of a JSON text read without parsing it: its brackets, the quotes of its strings and
the escapes within them, a piece of the text at a time.

Outside strings, "[" and "{" open a level and "]" and "}" close one; a quote opens or closes a
string unless a backslash escapes it. Each piece is encoded and mapped in one bytes.translate;
what crosses a piece's end (the depth, an open string, an escape begun) is carried into the
next (`Scan`), so a text cut anywhere reads the same. Positions are character indices of the
text. Every function here takes a valid JSON text (the server stores no other) or a part of
one that starts outside any string.
"""
import re

import numpy as np

PIECE = 1 << 18                 # characters mapped at a time: the copies stay in the cache

# a quote, then the brackets: the opening ones below _CLOSING, the braces even
_QUOTE, _CLOSING = 1, 4
_MARKS = bytes(b'\0"{[}]'.find(bytes([c])) if c in b'"{[}]' else 0 for c in range(256))
# the nesting steps alone: "[" and "{" 1, "]" and "}" -1 (as int8), a quote 0; all else dropped
_STEPS = bytes.maketrans(b'[{]}"', b"\x01\x01\xff\xff\x00")
_NOT_MARKS = bytes(b for b in range(256) if b not in b'[]{}"')
_ESCAPE = re.compile(rb"\\.", re.S)


def pieces(text, at=0, overlap=0):
    """(character index, UTF-8 bytes) of text[at:] a piece (PIECE characters) at a time,
    each with the next `overlap` characters too (a run that crosses the piece's end)."""
    size = PIECE
    for a in range(at, len(text), size):
        yield a, text[a:a + size + overlap].encode("utf-8", "surrogatepass")


def _char_offsets(raw, offsets):
    """Character offsets in a UTF-8 piece of byte offsets in it."""
    follow = (np.frombuffer(raw, np.uint8) & 0xC0) == 0x80
    return offsets - np.concatenate(([0], np.cumsum(follow)))[offsets]


class Scan:
    """One pass over a text's marks, fed its pieces in order (`piece`)."""

    def __init__(self):
        self.depth = 0            # open levels after what was fed
        self.in_string = 0        # 1 when a string is open there
        self.escape = False       # its last byte begins an escape: the next byte is escaped

    def unescaped(self, raw):
        """The bytes of a piece with each escape's two bytes blanked: no quote or backslash
        in them counts."""
        if self.escape and raw:
            raw = b" " + raw[1:]
        if b"\\" in raw:
            raw = _ESCAPE.sub(b"  ", raw)
            self.escape = raw.endswith(b"\\")
        else:
            self.escape = False
        return raw

    def piece(self, text, a, b, strings=True):
        """The marks of text[a:b], the piece after those fed before: (brackets, steps,
        levels, braces, strings): of the brackets outside strings their positions, +1 or -1,
        the depth after each and whether each is a brace; the positions of the quotes that
        open strings (None when not asked for)."""
        piece = text[a:b]
        raw = piece.encode("utf-8", "surrogatepass")
        token = np.frombuffer(self.unescaped(raw).translate(_MARKS), np.int8)
        # a bool mask finds them faster than an int8 array, a gather reads them faster
        found = np.flatnonzero(token != 0)
        kind = token[found]
        where = _char_offsets(raw, found) if len(raw) != len(piece) else found
        quote = kind == _QUOTE
        # within a string after the mark (the count wraps at 256 and keeps its parity)
        inside = (np.cumsum(quote, dtype=np.uint8) + self.in_string) & 1
        outside = ~quote & (inside == 0)
        bracket = kind[outside]
        steps = np.where(bracket < _CLOSING, 1, -1)
        levels = np.cumsum(steps) + self.depth
        strings = where[quote & (inside == 1)] + a if strings else None
        if len(levels):
            self.depth = int(levels[-1])
        self.in_string = int(inside[-1]) if len(inside) else self.in_string
        return where[outside] + a, steps, levels, bracket % 2 == 0, strings


def deeper_than(text, bound, at=0):
    """Whether the arrays and objects of text[at:] nest more than `bound` (below 127) levels
    beyond the depth at `at`: from the nesting steps of its marks alone, a piece at a time."""
    if len(text) - at <= bound:
        return False
    scan = Scan()
    steps = b"".join(scan.unescaped(raw).translate(_STEPS, _NOT_MARKS)
                     for _, raw in pieces(text, at))
    # strings without brackets stand as two quotes in a row; what is left bounds the depth
    empty = steps.count(b"\0\0")
    if len(steps) - 2 * empty <= bound:
        return False
    steps = np.frombuffer(steps, np.int8)
    quote = steps == 0
    if np.count_nonzero(quote) != 2 * empty:
        # some string holds brackets: those between its quotes do not count (the count of
        # quotes wraps at 256 and keeps its parity)
        steps = steps * ((np.cumsum(quote, dtype=np.uint8) & 1) == 0)
    # the depth moves by one at a time, so an int8 sum passes the bound before it wraps
    return int(np.cumsum(steps, dtype=np.int8).max()) > bound


def string_starts(text, positions):
    """Which of `positions` (ascending, each of a quote) open a string of the text."""
    if "\\" not in text or not positions:
        # without escapes a quote ends a string only before a blank, ",", ":", "]" or "}"
        return [True] * len(positions)
    scan, found = Scan(), []
    for a in range(0, len(text), PIECE):
        found.append(scan.piece(text, a, a + PIECE)[4])
    starts = np.concatenate(found) if found else np.zeros(0, np.int64)
    return list(np.isin(np.asarray(positions, np.int64), starts))


def holds_quoted(text, word, at=0):
    """Whether '"word"' occurs in text[at:]. Searched as '"word' and then its closing quote:
    a search that ends on a quote is slow in a text full of them."""
    size = len(word) + 1
    at = text.find('"' + word, at)
    while at >= 0:
        if text.startswith('"', at + size):
            return True
        at = text.find('"' + word, at + size)
    return False
