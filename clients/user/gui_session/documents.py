"""Open documents: header, body, view and state, and the field-path grammar of the setters.

A document (`Document`) is one database object opened for editing, or a new one:
  doc_id          made up by the session ("doc-<n>"), never reused in a run
  kind            "material", "geometry" or "films"
  opened_key      the database key it was opened from; "" for a new document
  name, tags, comment   the header (tags as a list of texts)
  blank_tag       the tags text last sent held an empty entry ("a,,b", "a, "): not saved
  nest_added      geometry: (child index, nest path) of the nested shapes added in this
                  session, oldest first; the nested listing shows them last, in that order
  body            the payload without its "key" and "name" members, in the document schema
                  of the kind's module (materials, geometry, films); payload_json is this body
  view            the visualisation parameters, a copy of the kind's view when opened
  dirty           it differs from the database (a new document is dirty from the start)
  zero_touch      not edited since it was opened or saved (no unsaved-changes prompt)
  untitled_title  the title of a document without a key ("未命名材料 1"), "" otherwise
  save_as_pending, save_as_key, save_as_tags   a save that waits for a key
  read_as         (payload JSON, tags, comment) of the object as last read or written by this
                  session; None for a new document
  changed_seen    the same of another client's version that a save was refused over; a
                  save asked again over that version stores
  as_stored       (body, head) when the body holds the stored payload's own members, so
                  that its text is the stored text (read_as) without head's "key" and
                  "name"; None otherwise
  read_children   (offset, starts, lengths): where the children of the top-level "children"
                  list of read_as's text lie in it (the spans of the body's text, moved by
                  offset), when the open's cut or the save placed them; None otherwise, and
                  again whenever read_as is replaced
  revision        a number no earlier state of any document had: a new one whenever the body,
                  the header, the blank-tag flag or the key is replaced, and at a save
                  (changed); what the session derives from the document is kept per revision
                  (memo), so that a question asked every frame costs nothing while the
                  document stays as it is
  doc_memo        that memo (caches.Memo): emptied at each new revision of the body or the
                  key and when the document is closed (closed); a new revision of the header
                  alone, and a save under the same key, keep what is derived from the body
                  alone (BODY_DERIVED); each value with the stamps of its other inputs
  prior           {name: (body, stamps, value)} of what an edit may build on (PRIOR: the
                  2D shapes' arrays, the shapes list, the body's text with its children's
                  places, a plain layout's checks, the last raster's grid), each with the
                  latest earlier body it was derived from and the stamps of its other
                  inputs, for the children the new body still holds (the same objects);
                  taken by the next one found, with what the edits since that body changed
                  (built_on). Each value names the children list it was built from (kids).

Each concern of the documents' values in a module of its own, their names taken here too:
json_values.py (a stored text's value), stored_state.py (another client's change),
held_texts.py (texts as the program holds them), field_values.py (field paths, values and
references).
"""
import itertools
from typing import NamedTuple

from .caches import Memo
from .changes import Change
from .field_values import (at, choice, edit_copy, finite_or, flag, fraction, index,  # noqa: F401
                           integer, integer_or, is_ref, list_member, listed, number,
                           number_list, number_or_unheld, parse_value, ref, ref_key,
                           ref_problem, reference, short_number, size, split_path, text,
                           text_or, unknown, wrong_member)
from .held_texts import (COMMENT_BYTES, NAME_BYTES, TAGS_BYTES, as_held,  # noqa: F401
                         held_tags, held_text, program_text)
from .json_values import (FREEZE_BYTES, FROZEN, MAX_NESTING, TooDeepText,  # noqa: F401
                          Unheld, collector_paused, may_hold_unheld, parse_object, payload_of,
                          read_json, read_payload, same_json, split_body, unheld_in,
                          usable_payload)
from .replies import dumps, storable
from .stored_state import same_state, stored_state  # noqa: F401
from .stored_text import children_text, stored_body_text


_revisions = itertools.count(1)
# Members whose replacement makes a new revision (the body is replaced whole by every edit).
_CONTENT = frozenset(("body", "name", "tags", "comment", "blank_tag", "opened_key"))
_HEADER = frozenset(("name", "tags", "comment", "blank_tag"))
# What the memo derives from the body (and the key) alone; "mesh" entries are named by tuples.
BODY_DERIVED = frozenset(("payload_json", "payload_reply", "children_text", "unheld", "checks",
                          "references", "plain_layout", "shapes_2d", "shapes_list",
                          "plot_nk_json", "rasterization_json", "raster", "geometry_mesh_json",
                          "films_plot_json", "mesh", "change", "child_refs"))
PRIOR = ("shapes_2d", "shapes_list", "children_text", "plain_layout", "raster")


class _Written(NamedTuple):
    """A body's text and its spans (stored_text.children_text), or None."""
    text: str
    spans: tuple

    @property
    def kids(self):
        """The children list the spans place, or None."""
        return self.spans[0] if self.spans is not None else None


class Document:
    _ids = itertools.count(1)

    def __init__(self, kind, body, *, opened_key="", name="", tags=(), comment="", view=None,
                 untitled_title=""):
        self.changed()
        self.doc_id = f"doc-{next(Document._ids)}"
        self.kind = kind
        self.opened_key = opened_key
        self.name = name
        self.tags = list(tags)
        self.comment = comment
        self.body = body
        self.view = dict(view or {})
        self.dirty = not opened_key
        self.zero_touch = True
        self.untitled_title = untitled_title
        self.untitled_number = 0
        self.save_as_pending = False
        self.save_as_key = ""
        self.save_as_tags = []
        self.ref_types = {}       # geometry: type of each referenced geometry, read when opened
        self.blank_tag = False
        self.nest_added = []
        self.read_as = None
        self.changed_seen = None
        self.as_stored = None     # (body, head) of a body read as read_as[0] holds it

    def __setattr__(self, name, value):
        if name == "read_as":
            self.__dict__["read_children"] = None     # they were those of the text before
            # its body was read from a large text: frozen (json_values.Freeze)
            FROZEN.hold(self, value[0] if value is not None else None)
        old = self.__dict__.get(name, self)
        if name in _CONTENT and old is not value:
            if name == "body" and old is not self:
                self.__dict__["prior"] = {**self.prior, **{
                    n: (old, *held) for n, held in self.doc_memo.entries(PRIOR).items()}}
            self.changed(name in _HEADER)
        object.__setattr__(self, name, value)

    def changed(self, body_stays=False):
        """A new revision: what was derived from the document before is dropped, but for
        what the body alone gives when the body stays."""
        self.__dict__["revision"] = next(_revisions)
        memo = self.__dict__.get("doc_memo")
        if memo is None:
            self.__dict__["doc_memo"] = Memo()
            self.__dict__["prior"] = {}
        elif body_stays:
            memo.keep(BODY_DERIVED)
        else:
            memo.clear()

    def memo(self, name, compute, inputs=(), still=None):
        """compute() as found for this revision and `inputs` (the stamps of all else it
        reads: the listings' version, the language, the view), while `still(answer)` holds
        when given (objects on the server read again); computed again once any changed.
        One answer per name is kept (caches.Memo); a new revision empties the memo, so the
        revision is no stamp."""
        return self.doc_memo.get(name, compute, tuple(inputs), still)

    def built_on(self, name, stamps=()):
        """(prior, change) for the `name` found next, or None: it is made afresh. `prior` is
        the value of prior entry `name` (taken out), `change` the changes.Change of the
        children from the body it was derived from to this one; given only when the value was
        found with these `stamps` of its other inputs and built from the very children list
        the Change's old ones are (prior.kids is change.old). The entries derived from one
        body share its Change, found by that body itself, which is held with it until the
        last of them is taken."""
        before, held, prior = self.prior.pop(name, (None, None, None))
        if before is None:
            return None
        found = self.memo("change", list)   # [(body, its Change or None)] that entries name
        pair = next((p for p in found if p[0] is before), None)
        if pair is None:
            pair = (before, Change.between(before, self.body))
            found.append(pair)
        if all(b is not before for b, _, _ in self.prior.values()):
            found[:] = [p for p in found if p is not pair]      # none is left to ask for it
        change = pair[1]
        if prior is None or held != tuple(stamps) or change is None or \
                change.old is not prior.kids:
            return None
        return prior, change

    def closed(self):
        """Closed: what was derived from it goes, frozen or not (thawed when it was the last
        large document open, json_values.Freeze)."""
        self.doc_memo.clear()
        self.__dict__["prior"] = {}
        FROZEN.release(self)

    def touch(self):
        self.dirty = True
        self.zero_touch = False

    def saved(self, key, written, tags=None):
        """Stored under `key` as `written` (stored_state of what the save wrote)."""
        self.changed(True)
        self.opened_key = key
        self.read_as = written
        held = self.doc_memo.values(("children_text",)).get("children_text")
        if held is not None:        # the text and spans of the body the save wrote
            self._place_children(written[0], *held, {"key": key, "name": self.name})
        self.changed_seen = None
        if tags is not None:
            self.tags = list(tags)
        self.untitled_title = ""
        self.dirty = False
        self.zero_touch = True
        self.save_as_pending = False
        self.save_as_key = ""
        self.save_as_tags = []

    def label(self):
        """Name, else untitled title, else key."""
        return self.name or self.untitled_title or self.opened_key

    def stored_payload(self):
        return {"key": self.opened_key, "name": self.name, **self.body}

    def body_text(self):
        """The body's JSON text (replies.dumps), once per revision of the body: what
        payload_json answers. A body that replaced another is written with the places of
        its children (stored_text.children_text), so that after the next edit of a few
        children only theirs are written again; the body as it was read is cut from the
        stored text where the cut's rules hold; else the first body is written in one piece.
        """
        def written():
            replaced = "children_text" in self.prior
            on = self.built_on("children_text")
            if on is not None:
                found = children_text(self.body, (on[1].before, *on[0]), on[1])
            elif replaced:
                found = children_text(self.body)
            elif self.as_stored is not None and self.as_stored[0] is self.body:
                found = stored_body_text(self.read_as[0], self.as_stored[1], self.body)
                if found is not None:
                    self._place_children(self.read_as[0], *found, self.as_stored[1])
            else:
                found = None
            return _Written(*(found or (dumps(self.body), None)))
        return self.memo("payload_json", lambda: self.memo("children_text", written)[0])

    def stored_text(self, key=None):
        """The JSON text of stored_payload() (under `key` when given) as it is stored
        (replies.storable), made from body_text()."""
        head = dumps({"key": self.opened_key if key is None else key, "name": self.name})
        body = self.body_text()
        # one new text: a slice of the body would be a second
        return storable(body.replace("{", head[:-1] + ", ", 1) if len(body) > 2 else head)

    def _place_children(self, stored, text, spans, head):
        """read_children of `stored`, read_as's text: `text` (a body's text with its spans, or
        None) with `head`'s members put in after its "{", as stored_text writes it."""
        offset = len(dumps(head)) - 1 + len(", ") - len("{")
        # storable escaped none of its texts: the children stand where the spans say
        placed = spans is not None and len(stored) == offset + len(text)
        self.read_children = (offset, spans[1], spans[2]) if placed else None


def split_tags(text):
    """The program's comma-separated tags: blanks around each trimmed, empty ones and repeats
    dropped."""
    return list(dict.fromkeys(t.strip() for t in text.split(",") if t.strip()))


def has_blank_tag(text):
    """True when a tags text that is not blank holds an empty entry between its commas."""
    return bool(text.strip()) and any(not t.strip() for t in text.split(","))
