"""The per-kind trees: objects grouped by tag, narrowed by the tree's query. A tree is built
from the kind's Listing (listings.py), which keeps each object's label.

`tree_flat` text: one line per group, "G<tab>tag", followed by its leaves,
"L<tab>key<tab>label"; lines end with a line feed. Objects without a tag form the
group with the empty tag, listed last.
"""
import json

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


def label_of(obj):
    """The payload's "name" when it is a non-blank text, else the key."""
    try:
        payload = json.loads(obj.get("payload_json") or "{}")
    except ValueError:
        payload = None
    name = payload.get("name") if isinstance(payload, dict) else None
    if isinstance(name, str) and name.strip():
        return _clean(name.strip())
    return _clean(obj["key"])


def is_template(obj):
    return TEMPLATE_TAG in (obj.get("tags") or [])


def matches(obj, label, query):
    """Every blank-separated word of the query occurs (ignoring case) in the key, the label
    or one of the tags; an empty query matches everything."""
    words = query.casefold().split()
    if not words:
        return True
    fields = [obj["key"].casefold(), label.casefold()]
    fields += [t.casefold() for t in obj.get("tags") or []]
    return all(any(w in f for f in fields) for w in words)


def tree_flat(listing, query=""):
    """The tree text of a Listing's objects narrowed by `query`. A key that cannot stand on
    one line is left out (the program could not address it); so is a tag that cannot."""
    groups = {}
    for obj in listing.objects:
        if not _fits_line(obj["key"]):
            continue
        label = listing.label(obj)
        if not matches(obj, label, query):
            continue
        tags = [t for t in dict.fromkeys(obj.get("tags") or []) if t and _fits_line(t)]
        for tag in tags or [""]:
            groups.setdefault(tag, []).append((label, obj["key"]))
    order = sorted((t for t in groups if t), key=lambda t: (t.casefold(), t))
    if "" in groups:
        order.append("")
    lines = []
    for tag in order:
        lines.append(f"G\t{tag}\n")
        for label, key in sorted(groups[tag], key=lambda lk: (lk[0].casefold(), lk[1])):
            lines.append(f"L\t{key}\t{label}\n")
    return "".join(lines)


def ref_keys(objects):
    """Keys for the program's bare key list, which it reads without escapes: keys holding a
    double quote, a backslash or a control character are left out."""
    keys = []
    for obj in objects:
        key = obj["key"]
        if key and '"' not in key and "\\" not in key and all(ord(c) >= 0x20 for c in key):
            keys.append(key)
    return sorted(keys)
