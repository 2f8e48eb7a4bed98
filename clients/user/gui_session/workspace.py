"""The open documents of a session and the one each kind's shell shows.

Each kind has one shell document: the one opened, created or focused last, or none.
"""
from .database import KINDS
from .documents import Document, payload_of, split_body
from .trees import TEMPLATE_TAG


class Workspace:
    def __init__(self):
        self.docs = {}                          # doc_id -> Document, in opening order
        self.shell = {k: None for k in KINDS}   # kind -> doc_id

    def clear(self):
        self.docs.clear()
        self.shell = {k: None for k in KINDS}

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
        if doc is not None and self.shell.get(doc.kind) == doc_id:
            rest = self.of_kind(doc.kind)
            self.shell[doc.kind] = rest[-1].doc_id if rest else None
        return doc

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


def body_from(kind, payload, ref_type):
    if kind == "geometry":
        return _module(kind).from_stored(payload, ref_type)
    return _module(kind).from_stored(payload)


def document_from(obj, view, ref_type):
    """A document of a database object (a dictionary of the database module)."""
    name, body = split_body(payload_of(obj))
    doc = Document(obj["kind"], body_from(obj["kind"], body, ref_type),
                   opened_key=obj["key"], name=name,
                   tags=obj.get("tags") or [], comment=obj.get("comment") or "", view=view)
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
