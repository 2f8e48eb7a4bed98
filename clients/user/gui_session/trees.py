"""The per-kind trees: objects grouped by tag, narrowed by the tree's query. A tree is built
from the kind's Listing (listings.py), which keeps each object's Leaf.

`tree_flat` text: one line per group, "G<tab>tag", followed by its leaves,
"L<tab>key<tab>label"; lines end with a line feed. Objects without a tag form the
group with the empty tag, listed last.
"""
import collections
import json.decoder
import operator
import re

from . import json_marks
from .documents import MAX_NESTING, payload_of

# Objects carrying this tag are the templates of new documents: never deleted.
TEMPLATE_TAG = "template"

_LINE_BREAKERS = ("\t", "\n", "\r")


def _clean(text):
    """A text shown on one tree line: tabs and line breaks become blanks."""
    for c in _LINE_BREAKERS:
        text = text.replace(c, " ")
    return text


def _fits_line(text):
    return not any(c in text for c in _LINE_BREAKERS)


# The members read from a payload's start in search of its name: the session writes "key"
# and "name" first.
_LEADING_MEMBERS = 8
_BLANKS = re.compile(r"[ \t\n\r]*")
_SCALAR = re.compile(r"-?[0-9][0-9.eE+-]*|true|false|null")
_scan_string = json.decoder.scanstring
_UNKNOWN = object()


def _leading_name(text, deeper_than):
    """The top-level "name" of a stored payload read from its first members without parsing
    the rest: the name text, None for none, or _UNKNOWN when the start does not tell (the
    name comes after a nested value, is no text, may be repeated later, or the text may nest
    too deep: `deeper_than`, json_marks' or one that keeps its verdicts). The text is valid
    JSON, as the server stores only such payloads."""
    try:
        return _scan_members(text, deeper_than)
    except ValueError:           # not JSON after all: the parse tells
        return _UNKNOWN


def _scan_members(text, deeper_than):
    end = _BLANKS.match(text).end()
    if text[end:end + 1] != "{":
        return _UNKNOWN
    at, name = end + 1, None
    for _ in range(_LEADING_MEMBERS):
        at = _BLANKS.match(text, at).end()
        if text[at:at + 1] == "}":
            return None                        # {}
        if text[at:at + 1] != '"':
            return _UNKNOWN
        member, at = _scan_string(text, at + 1)
        at = _BLANKS.match(text, at).end() + 1          # past ":"
        at = _BLANKS.match(text, at).end()
        if text[at:at + 1] == '"':
            value, at = _scan_string(text, at + 1)
        else:
            found = _SCALAR.match(text, at)
            if found is None or member == "name":
                return _UNKNOWN
            value, at = None, found.end()
        if member == "name":
            name = value
            break
        at = _BLANKS.match(text, at).end()
        if text[at:at + 1] == "}":
            return None
        at += 1                                # past ","
    if name is None or text.rstrip()[-1:] != "}":
        return _UNKNOWN
    # a later member of that name (an escaped one holds a backslash) would count instead
    if json_marks.holds_quoted(text, "name", at) or text.find("\\", at) >= 0:
        return _UNKNOWN
    # a payload nesting too deep reads as none; at `at` the scan stands in the top object
    return _UNKNOWN if deeper_than(text, MAX_NESTING - 1, at) else name


def label_of(obj, deeper_than=json_marks.deeper_than):
    """The payload's "name" when it is a non-blank text, else the key. The name is read from
    the payload's start when it stands there, so a large object is not parsed for it."""
    name = _leading_name(obj.get("payload_json") or "", deeper_than)
    if name is _UNKNOWN:
        name = payload_of(obj).get("name")
    if isinstance(name, str) and name.strip():
        return _clean(name.strip())
    return _clean(obj["key"])


def is_template(obj):
    return TEMPLATE_TAG in (obj.get("tags") or [])


def matches(obj, label, words):
    """Every word (casefolded) occurs, ignoring case, in the key, the label or one of the
    tags; no words match everything."""
    fields = [obj["key"].casefold(), label.casefold()]
    fields += [t.casefold() for t in obj.get("tags") or []]
    return all(any(w in f for f in fields) for w in words)


class Leaf(collections.namedtuple("Leaf", "label order line tags")):
    """What an object shows in its tree: its label, its place in a group (label ignoring
    case, then key), its leaf line and the tags of its groups ([""] for none)."""


def leaf_of(obj, deeper_than=json_marks.deeper_than):
    """The Leaf of an object; None for a key that cannot stand on one line (the program
    could not address it). A tag that cannot is left out."""
    key = obj["key"]
    if not _fits_line(key):
        return None
    label = label_of(obj, deeper_than)
    tags = [t for t in dict.fromkeys(obj.get("tags") or []) if t and _fits_line(t)]
    return Leaf(label, (label.casefold(), key), f"L\t{key}\t{label}\n", tags or [""])


def tree_flat(listing, query=""):
    """The tree text of a Listing's objects narrowed by `query`: every blank-separated word
    of it occurs in the key, the label or a tag; an empty query keeps everything."""
    words = query.casefold().split()
    groups = {}
    for obj in listing.objects:
        leaf = listing.leaf(obj)
        if leaf is None or (words and not matches(obj, leaf.label, words)):
            continue
        for tag in leaf.tags:
            groups.setdefault(tag, []).append(leaf)
    order = sorted((t for t in groups if t), key=lambda t: (t.casefold(), t))
    if "" in groups:
        order.append("")
    lines = []
    for tag in order:
        lines.append(f"G\t{tag}\n")
        lines += [leaf.line for leaf in sorted(groups[tag], key=_in_group)]
    return "".join(lines)


_in_group = operator.attrgetter("order")


def ref_keys(objects):
    """Keys for the program's bare key list, which it reads without escapes: keys holding a
    double quote, a backslash or a control character are left out."""
    keys = []
    for obj in objects:
        key = obj["key"]
        if key and '"' not in key and "\\" not in key and all(ord(c) >= 0x20 for c in key):
            keys.append(key)
    return sorted(keys)
