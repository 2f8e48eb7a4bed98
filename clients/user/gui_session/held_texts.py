"""Texts as the program holds them: a header text read from a reply and cut to its buffer,
and a value the program sent back paired with the held one it shows.

A payload the program sends back holds U+FFFD for each NUL and lone surrogate of a text
(replies carry neither): there the body keeps the stored text (as_held), also in an item
moved in its list, or the body is refused where it cannot be told whose text an item shows.
"""
import collections
import json
import re

from .errors import SessionError
from .json_values import Unheld, same_json
from .replies import clean

_SURROGATE = re.compile("[\ud800-\udfff]")


# The program's buffers of the header (bytes with the closing NUL).
NAME_BYTES, TAGS_BYTES, COMMENT_BYTES = 512, 1024, 2048
_PROGRAM_ESCAPES = {"n": "\n", "r": "\r", "t": "\t"}


def _cut_utf8(text, cap):
    """`text` cut as the program copies it into a buffer of `cap` bytes: at most cap - 1
    bytes, ending on a character boundary."""
    raw = text.encode("utf-8")
    if len(raw) < cap:
        return text
    cut = cap - 1
    while cut > 0 and cap - 1 - cut < 3 and raw[cut] & 0xC0 == 0x80:
        cut -= 1
    return raw[:cut].decode("utf-8")


def _program_read(text, escapes):
    """A text as the program reads it from a reply: each backslash escape is the character
    after the backslash, except those in `escapes`; "\\u0007" reads as "u0007"."""
    if "\\" not in text:
        return text
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(escapes.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _in_reply(text):
    """A text inside a reply's JSON, as clean() leaves it."""
    return json.dumps(clean(text), ensure_ascii=False)[1:-1]


def held_text(text, cap):
    """A header text as the program holds it after a reply: read with its escapes, cut to
    its buffer."""
    return _cut_utf8(_program_read(_in_reply(text), _PROGRAM_ESCAPES), cap)


def held_tags(tags):
    """The tags text the program holds for the tags of a reply: each read with its list
    reader (no escapes), joined by commas, cut to its buffer."""
    return _cut_utf8(",".join(_program_read(_in_reply(t), {}) for t in tags), TAGS_BYTES)


def program_text(text):
    """A text as the program holds it from a reply: NUL and lone surrogates as U+FFFD."""
    return _SURROGATE.sub("\ufffd", text).replace("\0", "\ufffd")


def as_held(given, held):
    """`given` (a value the program sent back) with `held`'s value wherever given holds
    the program's form of it: a text with NUL or a lone surrogate comes back with U+FFFD in
    their place, which is no edit. Objects pair by member. A list's items pair by index, but
    an item that holds such a text goes with the given item that shows it whole in the
    program's form, wherever that was moved; one edited in place, the only such item not
    found whole, keeps its other texts. Where it cannot be told whose text a given item
    shows (items that differ only in such texts moved, an item moved and edited), raises
    SessionError naming that item: one item's text never goes to another."""
    return _HeldTexts(given, held).pair(given, held, None)


def _program_form(value):
    """A value as the program holds it from a reply (program_text on every text)."""
    if isinstance(value, str):
        return program_text(value)
    if isinstance(value, list):
        return [_program_form(v) for v in value]
    if isinstance(value, dict):
        return {program_text(k): _program_form(v) for k, v in value.items()}
    return value


def _holding(value, rule, out):
    """Whether value holds a text or member name for which rule is true; the ids of its
    lists and objects that hold one go into out."""
    if isinstance(value, str):
        return rule(value)
    has = False
    if isinstance(value, list):
        for v in value:
            if isinstance(v, (str, list, dict)) and _holding(v, rule, out):
                has = True
    elif isinstance(value, dict):
        for k, v in value.items():
            if rule(k) | (isinstance(v, (str, list, dict)) and _holding(v, rule, out)):
                has = True
    if has:
        out.add(id(value))
    return has


def _texts_of(value):
    """The texts and member names of a value in a hashable form, its numbers and literals
    left out: equal for two values same_json holds equal."""
    if isinstance(value, str):
        return value
    if isinstance(value, list):
        return tuple(map(_texts_of, value))
    if isinstance(value, dict):
        return frozenset((k, _texts_of(v)) for k, v in value.items())
    return None


def _loses_text(text):
    return "\0" in text or _SURROGATE.search(text) is not None


def _field_path(path):
    """The field path text of a path kept as (parent, segment) pairs, None at the top."""
    segments = []
    while path is not None:
        path, segment = path
        segments.append(str(segment))
    return ".".join(reversed(segments))


def _moved_at(path):
    return SessionError("err.payload.moved", path=_field_path(path))


class _HeldTexts:
    """as_held of one given value over one held value: the held lists and objects that hold
    a text the program's form changes, found in one walk; those of the given value that
    show U+FFFD, found when a list needs them."""

    def __init__(self, given, held):
        self.given = given
        self.loses = set()
        _holding(held, _loses_text, self.loses)
        self.shows = None

    def _lossy(self, value):
        return _loses_text(value) if isinstance(value, str) else id(value) in self.loses

    def _showing(self, value):
        if self.shows is None:
            self.shows = set()
            _holding(self.given, lambda t: "\ufffd" in t, self.shows)
        return "\ufffd" in value if isinstance(value, str) else id(value) in self.shows

    def pair(self, given, held, path):
        if isinstance(given, str):
            return held if (isinstance(held, str) and given != held
                            and program_text(held) == given) else given
        if isinstance(given, list) and isinstance(held, list):
            if id(held) in self.loses:
                return self._items(given, held, path)
            return ([self.pair(g, h, (path, i)) for i, (g, h) in enumerate(zip(given, held))]
                    + given[len(held):])
        if isinstance(given, dict) and isinstance(held, dict):
            renamed = None
            out = {}
            for k, v in given.items():
                name = k
                if k not in held:
                    if renamed is None:
                        renamed = {program_text(h): h for h in held
                                   if h not in given and program_text(h) != h}
                    name = renamed.get(k, k)
                out[name] = self.pair(v, held[name], (path, name)) if name in held else v
            return out
        return held if isinstance(held, Unheld) and same_json(given, held) else given

    def _items(self, given, held, path):
        """A list of which some held items hold texts the program's form changes: each such
        item is looked for whole, in that form, among the given items that show U+FFFD."""
        out = list(given)
        showing = [k for k, g in enumerate(given) if self._showing(g)]
        # items are compared only within a bucket of the same texts: not each with each
        shown_by = collections.defaultdict(list)
        for k in showing:
            shown_by[_texts_of(given[k])].append(k)
        groups = []          # (program form, indices of the held items of that form)
        bucket_of = collections.defaultdict(list)
        for i, h in enumerate(held):
            if self._lossy(h):
                form = _program_form(h)
                bucket = bucket_of[_texts_of(form)]
                group = next((g for g in bucket if same_json(g[0], form)), None)
                if group is None:
                    group = (form, [i], shown_by[_texts_of(form)])
                    bucket.append(group)
                    groups.append(group)
                else:
                    group[1].append(i)
        settled, unpaired = set(), []
        for form, where, candidates in groups:
            found = [k for k in candidates if same_json(given[k], form)]
            if found and found != where and not all(same_json(held[i], held[where[0]])
                                                     for i in where):
                # items that differ only in texts the program cannot show, not where they
                # were: which is which cannot be told
                moved = [k for k in found if k not in where] or [i for i in where
                                                                 if i not in found]
                raise _moved_at((path, moved[0]))
            for k in found:
                out[k] = self.pair(given[k], held[k] if k in where else held[where[0]],
                                   (path, k))
            settled.update(found)
            if not found:
                unpaired.extend(where)
        showing = set(showing) - settled
        for k, g in enumerate(given):
            if k in settled:
                continue
            if unpaired and k in showing:
                if unpaired != [k]:
                    # moved and edited, or beside another such item edited: whose texts it
                    # shows cannot be told
                    raise _moved_at((path, k))
                out[k] = self.pair(g, held[k], (path, k))       # edited in place
                unpaired = []
            elif k < len(held) and not self._lossy(held[k]):
                out[k] = self.pair(g, held[k], (path, k))
        return out
