"""The workspace: open documents, the editors that show them, and each kind's shell document.

Each kind has one shell document: the one opened, created or focused last, or none. An
editor ("ed-<n>") shows one document; each kind has at most one preview editor (not pinned),
in which a click in the tree shows another document; pinned editors keep theirs. A document
stays open while an editor shows it, or while it has unsaved edits that were touched.
"""
import itertools
from .database import KINDS
from .documents import (MAX_NESTING, Document, payload_of, read_payload, split_body,
                        stored_state, wrong_member)
from .errors import TooDeep, Unreadable
from .trees import TEMPLATE_TAG


class Editor:
    _ids = itertools.count(1)

    def __init__(self, kind, doc_id, pinned):
        self.editor_id = f"ed-{next(Editor._ids)}"
        self.kind = kind
        self.doc_id = doc_id
        self.pinned = pinned

    def listed(self):
        return {"editor_id": self.editor_id, "doc_id": self.doc_id, "pinned": self.pinned}


class Workspace:
    def __init__(self):
        self.docs = {}                          # doc_id -> Document, in opening order
        self.editors = {}                       # editor_id -> Editor, in opening order
        self.shell = {k: None for k in KINDS}   # kind -> doc_id

    def clear(self):
        for doc in self.docs.values():
            doc.closed()
        self.docs.clear()
        self.editors.clear()
        self.shell = {k: None for k in KINDS}

    # --- editors

    def editor(self, editor_id):
        return self.editors.get(editor_id)

    def editors_of(self, doc_id):
        return [ed for ed in self.editors.values() if ed.doc_id == doc_id]

    def preview(self, kind):
        return next((ed for ed in self.editors.values() if ed.kind == kind and not ed.pinned),
                    None)

    def new_editor(self, doc, pinned):
        ed = Editor(doc.kind, doc.doc_id, pinned)
        self.editors[ed.editor_id] = ed
        return ed

    def close_editor(self, ed, drop_edits=False):
        """Removes the editor; its document goes too when nothing else keeps it open."""
        self.editors.pop(ed.editor_id, None)
        doc = self.docs.get(ed.doc_id)
        if doc is not None and not self.editors_of(doc.doc_id) and (
                drop_edits or not (doc.dirty and not doc.zero_touch)):
            self.remove(doc.doc_id)

    def _drop_if_unkept(self, doc_id):
        """A document no editor shows any more leaves unless it holds touched edits."""
        doc = self.docs.get(doc_id)
        if doc is not None and not self.editors_of(doc_id) and not (
                doc.dirty and not doc.zero_touch):
            self.remove(doc_id)

    def place_preview(self, doc):
        """(editor, action) of a click in the tree: the kind's preview editor shows the
        document; an editor that pins it already answers instead."""
        shown = self.editors_of(doc.doc_id)
        pinned = [ed for ed in shown if ed.pinned]
        if pinned:
            return pinned[0], "open_pinned"
        preview = self.preview(doc.kind)
        if preview is None:
            return self.new_editor(doc, False), "preview_open"
        if preview.doc_id == doc.doc_id:
            return preview, "preview_open"
        old, preview.doc_id = preview.doc_id, doc.doc_id
        self._drop_if_unkept(old)
        return preview, "preview_swap"

    def place_pinned(self, doc):
        """(editor, action) of a double-click: an editor of the document, pinned."""
        shown = self.editors_of(doc.doc_id)
        ed = next((e for e in shown if e.pinned), shown[0] if shown else None)
        if ed is None:
            ed = self.new_editor(doc, True)
        ed.pinned = True
        return ed, "open_pinned"

    def place_beside(self, doc):
        return self.new_editor(doc, True), "open_beside"

    def needs_prompt(self, ed):
        """Closing the editor would lose touched edits that no other editor shows."""
        doc = self.docs.get(ed.doc_id)
        return (doc is not None and self.editors_of(doc.doc_id) == [ed] and doc.dirty
                and not doc.zero_touch)

    def unload(self, doc_id):
        """Removes the document and its editors; the ids of those editors."""
        closed = [ed.editor_id for ed in self.editors_of(doc_id)]
        for editor_id in closed:
            self.editors.pop(editor_id)
        self.remove(doc_id)
        return closed

    def add(self, doc):
        self.docs[doc.doc_id] = doc
        return doc

    def shell_doc(self, kind):
        doc_id = self.shell.get(kind)
        return self.docs.get(doc_id) if doc_id else None

    def show(self, doc):
        self.shell[doc.kind] = doc.doc_id

    def by_key(self, kind, key):
        """The open document of that kind opened from `key`, or None."""
        for doc in self.docs.values():
            if doc.kind == kind and doc.opened_key == key:
                return doc
        return None

    def of_kind(self, kind):
        return [doc for doc in self.docs.values() if doc.kind == kind]

    def remove(self, doc_id):
        doc = self.docs.pop(doc_id, None)
        if doc is not None:
            doc.closed()
        if doc is not None and self.shell.get(doc.kind) == doc_id:
            rest = self.of_kind(doc.kind)
            self.shell[doc.kind] = rest[-1].doc_id if rest else None
        return doc

    def listing(self, kind=None):
        """The workspace reply's two lists, of one kind or of all."""
        docs = [doc for doc in self.docs.values() if kind in (None, doc.kind)]
        eds = [ed for ed in self.editors.values() if kind in (None, ed.kind)]
        return ([{"opened_key": doc.opened_key, "name": doc.name,
                  "untitled_title": doc.untitled_title, "dirty": doc.dirty,
                  "zero_touch": doc.zero_touch, "doc_id": doc.doc_id, "kind": doc.kind}
                 for doc in docs], [ed.listed() for ed in eds])

    def unsaved(self):
        """The documents whose edits would be lost: dirty and touched, in opening order."""
        return [doc for doc in self.docs.values() if doc.dirty and not doc.zero_touch]

    def untitled_number(self, kind):
        """The next free number of an untitled document of the kind."""
        used = {doc.untitled_number for doc in self.docs.values()
                if doc.kind == kind and doc.untitled_number and not doc.opened_key}
        n = 1
        while n in used:
            n += 1
        return n


# ---------------------------------------------------------------------------------------------
# documents from database objects

def _module(kind):
    from . import films, geometry, materials
    return {"material": materials, "geometry": geometry, "films": films}[kind]


def unreadable(kind, payload):
    """The member that a document of `kind` is built on and that `payload` holds with the
    wrong type; ""."""
    return wrong_member(payload, _module(kind).STRUCTURE)


def body_from(kind, payload, ref_type):
    if kind == "geometry":
        return _module(kind).from_stored(payload, ref_type)
    return _module(kind).from_stored(payload)


def document_from(obj, view, ref_type):
    """A document of a database object (a dictionary of the database module); raises
    Unreadable for an object whose structure has the wrong type, TooDeep for one that nests
    too deep. A number a float does not hold stays in the body as an Unheld."""
    payload, deep = read_payload(obj.get("payload_json"))
    if deep:
        raise TooDeep(obj["key"], MAX_NESTING)
    member = unreadable(obj["kind"], payload)
    if member:
        raise Unreadable(obj["key"], member)
    name, body = split_body(payload)
    built = body_from(obj["kind"], body, ref_type)
    doc = Document(obj["kind"], built, opened_key=obj["key"], name=name,
                   tags=obj.get("tags") or [], comment=obj.get("comment") or "", view=view)
    doc.read_as = stored_state(obj)
    if list(payload)[:2] == ["key", "name"] and list(built) == list(body) and \
            all(built[k] is v for k, v in body.items()):
        doc.as_stored = (built, {"key": payload["key"], "name": payload["name"]})
    return doc


def blank_document(kind, template, view, title, number, ref_type, dim="empty"):
    """A new document: the template object's body when there is one, else a built-in blank."""
    if template is not None:
        _, body = split_body(payload_of(template))
        body = body_from(kind, body, ref_type)
        tags = [t for t in template.get("tags") or [] if t != TEMPLATE_TAG]
    else:
        body = _module(kind).blank(dim) if kind == "geometry" else _module(kind).blank()
        tags = []
    doc = Document(kind, body, tags=tags, view=view, untitled_title=title)
    doc.untitled_number = number
    return doc
