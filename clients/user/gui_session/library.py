"""Documents and the database: opening objects as documents, new documents from templates,
checks, saving and save-as, reading documents again, deleting by key and by tag.

Documents are written back as {"key", "name", **body} (documents.py), with the header's tags
and comment as the object's; every reply is a JSON text of replies.py.
"""
import re

from . import films, geometry, materials, trees
from . import database
from .database import (DatabaseError, NotConnected, RequestTooLarge, ServerRefused,
                       TooLarge)
from .documents import (payload_of, ref_key, same_state, short_number, split_body, split_tags,
                        stored_state, unheld_in, usable_payload)
from .errors import NoSuchObject, SessionError, Undecodable, Unreadable
from .reads import Reads, ref_texts
from .replies import data, failure
from .workspace import blank_document, body_from, document_from, unreadable


def _plain_layout(doc):
    """The geometry document's geometry.plain_layout, once per revision of its body; after an
    edit, made from that of the body before it (Document.built_on) for what the edit changed."""
    return doc.memo("plain_layout", lambda: geometry.plain_layout(
        doc.body, *doc.built_on("plain_layout") or ()))


_CHECKS = {"material": lambda doc, known: materials.errors(doc.body, known),
           "geometry": lambda doc, known: geometry.errors(doc.body, known, _plain_layout(doc)),
           "films": lambda doc, known: films.errors(doc.body, known)}
# (member, key) of the references of a body that may lead back to its own kind.
_REFERENCES = {"material": materials.references, "geometry": geometry.references}


def _doc_references(doc):
    if doc.kind == "geometry":
        return geometry.references(doc.body, _plain_layout(doc))
    return _REFERENCES[doc.kind](doc.body)


def _any_key(kind, key):
    """known(kind, key) that takes every reference: a save checks them against the server."""
    return True


def _checked(doc):
    """(problems, the (kind, key) of every reference) of the body's checks with every
    reference taken."""
    asked = set()

    def taken(kind, key):
        asked.add((kind, key))
        return True
    return _CHECKS[doc.kind](doc, taken), frozenset(asked)


def _same_object(counted, now):
    """Whether an object as a tag delete finds it is the one its confirmation counted: the
    same creation and edit time and the same content."""
    return (counted.get("created_at") == now.get("created_at")
            and counted.get("edit_time") == now.get("edit_time")
            and same_state(stored_state(counted), stored_state(now)))


class Library:
    def __init__(self, workspace, texts, request, database, listings,
                 known=lambda kind, key: True):
        """`request(fn, *args)` runs one database request and keeps the connection status;
        `database()` is the connection in use; `listings` (listings.Listings) are the
        kinds' listings, which the flows here keep in step with what they find on the
        server; `known(kind, key)` answers from them, without a request, as
        field_values.ref_problem asks."""
        self._ws = workspace
        self._texts = texts
        self._request = request
        self._db = database
        self._listings = listings
        self._known = known
        self._stored_refs = {}   # kind -> (its listing, key -> its references)
        # (connection, Reads' over_frame): the stored objects whose closure is over one reply,
        # until their references change or F5
        self._over_frame = (None, {})
        self._tag_prep = None    # (kind, tag, key -> object counted) of the last tag delete prep

    def _get(self, key):
        return self._request(self._db().get, key)

    def refusal(self, e):
        """The user's text of a failed database request."""
        if isinstance(e, NotConnected):
            return self._texts.say("err.not_connected")
        if isinstance(e, TooLarge):
            return self._texts.say("err.too_large")
        if isinstance(e, RequestTooLarge):
            return self._texts.say("err.request_too_large", size=database.mib(e.size),
                                   limit=f"{database.FRAME_LIMIT / 2 ** 20:g}")
        if isinstance(e, ServerRefused):
            return self._texts.say("err.server", code=e.error_code, detail=e.server_message)
        return str(e)

    # --- references ----------------------------------------------------------------------

    def _over(self):
        """The keys whose closure is over one reply, as the connection in use found them."""
        if self._over_frame[0] is not self._db():
            self._over_frame = (self._db(), {})
        return self._over_frame[1]

    def reads(self, doc=None, key=None):
        """A read of the server for one reply, rooted at the document's stored object (or
        at `key`)."""
        if key is None:
            key = doc.opened_key if doc is not None else ""
        return Reads(self._request, self._db, key, self._over())

    @staticmethod
    def ref_type(reads):
        """ref_type(key): the form type of a referenced geometry's root; "" when it cannot
        be read."""
        return reads.ref_type

    def note_ref_types(self, doc, reads):
        """The referenced types of a geometry's children as `reads` finds them; the keys
        they reference are found once per revision of the body (F5 over an unchanged
        object walks no child)."""
        if doc.kind == "geometry":
            keys = doc.memo("child_refs", lambda: frozenset(
                ref_key(c) for c in geometry.children_of(doc.body)) - {""})
            ref_type = self.ref_type(reads)
            doc.ref_types = {k: ref_type(k) for k in keys}

    # --- opening and creating ------------------------------------------------------------

    def open(self, kind, key, view):
        """(the open document of `key`, the read that opened it): one closure read brings
        the object and what its references reach; a document open already reads nothing."""
        doc = self._ws.by_key(kind, key) if key else None
        if doc is not None:
            return doc, self.reads(doc)
        reads = self.reads(key=key)
        obj = reads.root() if key else None
        if obj is None:
            raise Undecodable(key) if key in reads.unreadable else NoSuchObject(key)
        if obj.get("kind") != kind:
            raise SessionError("err.wrong_kind", obj=key, kind=self._texts.tr("kind." + kind))
        doc = document_from(obj, view, self.ref_type(reads))
        listed = self._listings.find(key)
        if listed is not None and listed.get("payload_json") == doc.read_as[0]:
            # the listing's text and the document's are one: a large payload is held once
            doc.read_as = (listed["payload_json"], *doc.read_as[1:])
        self.note_ref_types(doc, reads)
        return self._ws.add(doc), reads

    def template(self, kind, want_3d):
        """The kind's template object (tag "template"); for geometry the one whose dimension
        matches."""
        try:
            objects = self._request(self._db().list_kind, kind, [trees.TEMPLATE_TAG])
        except DatabaseError:
            return None
        for obj in objects:
            if usable_payload(obj) is None or unreadable(kind, payload_of(obj)):
                continue
            if kind != "geometry":
                return obj
            body = geometry.from_stored(payload_of(obj), self.ref_type(self.reads()))
            if (body.get("dim") == "3d" or geometry.is_3d(geometry.shape_type(body))) == want_3d:
                return obj
        return None

    def new(self, kind, want_3d, view):
        number = self._ws.untitled_number(kind)
        title = self._texts.say("untitled." + kind, n=number)
        reads = self.reads()
        doc = blank_document(kind, self.template(kind, want_3d), view, title, number,
                             self.ref_type(reads), "3d" if want_3d else "empty")
        self.note_ref_types(doc, reads)
        return self._ws.add(doc)

    def apply_payload(self, doc, given):
        """The document with the body of a stored-payload dictionary."""
        return body_from(doc.kind, split_body(given)[1], self.ref_type(self.reads(doc)))

    # --- checks and saving ---------------------------------------------------------------

    @staticmethod
    def _stored_references(kind, obj):
        """The keys a stored object of `kind` refers to through the kind's references."""
        payload = split_body(payload_of(obj))[1]
        body = (materials.from_stored(payload) if kind == "material"
                else geometry.from_stored(payload))
        return [k for _, k in _REFERENCES[kind](body)]

    def _refs_of(self, kind, key):
        """The references of a stored object as its kind's last listing holds it."""
        objects = self._listings.objects(kind)
        if self._stored_refs.get(kind, (None,))[0] is not objects:
            self._stored_refs[kind] = (objects, {o["key"]: o for o in objects})
        refs = self._stored_refs[kind][1]
        found = refs.get(key)
        if isinstance(found, dict):
            found = refs[key] = self._stored_references(kind, found)
        return found or []

    def _server_refs(self, doc, reads):
        """refs_of(key) as the server holds the objects now, read through `reads`. Raises
        DatabaseError."""
        found = {}

        def refs_of(key):
            if key not in found:
                obj = reads.get(key)
                found[key] = (self._stored_references(doc.kind, obj)
                              if obj is not None and obj.get("kind") == doc.kind else [])
            return found[key]
        return refs_of

    def _ref_cycle(self, doc, own, refs_of):
        """(member, keys from the document back to it) of the first reference to an object
        of the document's kind that leads back to the document stored as `own`; None."""
        if doc.kind not in _REFERENCES or not own:
            return None
        for member, key in doc.memo("references", lambda: _doc_references(doc)):
            todo, seen = [[own, key]], set()
            while todo:
                chain = todo.pop()
                if chain[-1] == own:
                    return member, chain
                if chain[-1] not in seen:
                    seen.add(chain[-1])
                    todo += [chain + [k] for k in reversed(refs_of(chain[-1]))]
        return None

    def _field_problems(self, doc, known):
        found = [("name", "err.check.name")] if not doc.name.strip() else []
        if doc.blank_tag:
            found.append(("tags", "err.check.tag"))
        # the body's checks walk it once per revision; again only to name a reference that
        # `known` does not take
        problems, asked = doc.memo("checks", lambda: _checked(doc))
        if not all(known(kind, key) in (True, kind) for kind, key in asked):
            problems = _CHECKS[doc.kind](doc, known)
        found += problems
        # the numbers of the body as it is now: an edit mends one
        found += [(p, "err.check.unheld", {"value": short_number(u.text)})
                  for p, u in doc.memo("unheld", lambda: unheld_in(doc.body))]
        return [{"path": p, "message": self._texts.say(k, path=p, **self._worded(*more))}
                for p, k, *more in found]

    def _worded(self, values=None):
        """The values of a problem's text; a kind in the user's word."""
        values = dict(values or {})
        if "kind" in values:
            values["kind"] = self._texts.tr("kind." + values["kind"])
        return values

    def _cycle_problems(self, doc, own, refs_of):
        cycle = self._ref_cycle(doc, own, refs_of)
        if not cycle:
            return []
        return [{"path": cycle[0], "message": self._texts.say(
            "err.check.ref_cycle", path=cycle[0], chain=" → ".join(cycle[1]))}]

    def check(self, doc):
        """[{"path", "message"}] of every problem that keeps the document from being saved,
        its references followed through the last listing."""
        return self._field_problems(doc, self._known) + self._cycle_problems(
            doc, doc.opened_key, lambda key: self._refs_of(doc.kind, key))

    def _server_known(self, reads):
        """known(kind, key) as the server holds the objects now, read through `reads`; an
        object found that its kind's listing lacks is taken into it. Raises DatabaseError."""
        def known(kind, key):
            found = reads.known(kind, key)
            if found is True and self._known(kind, key) is not True:
                self._listings.put(kind, reads.get(key))
            return found
        return known

    def _save_problems(self, doc, own, reads):
        """The problems that keep the document from being stored under `own` ("": no key
        yet): the checks that need no request first, then the references and the cycles
        against what the server holds now, read through `reads`. Raises DatabaseError."""
        errors = self._field_problems(doc, _any_key)
        if errors:
            return errors
        return self._server_problems(doc, own, reads)

    def _server_problems(self, doc, own, reads):
        """_save_problems once those that need no request are known to be none."""
        # other clients may have stored or deleted a referenced object, or closed a cycle,
        # since the last listing
        return (self._field_problems(doc, self._server_known(reads))
                or self._cycle_problems(doc, own, self._server_refs(doc, reads)))

    def _proposed_key(self, doc):
        """A free key made from the name: lower case, runs of other characters as "_"."""
        stem = re.sub(r"[^0-9a-z]+", "_", doc.name.casefold()).strip("_") or doc.kind
        key, n = stem, 1
        while self._get(key) is not None:
            n += 1
            key = f"{stem}_{n}"
        return key

    def _ask_key(self, doc, deleted=False):
        """The save-as request: the document becomes its kind's shell document, which carries
        it to the dialog. A document whose object was deleted proposes its old key."""
        doc.save_as_pending = True
        doc.save_as_key = doc.opened_key if deleted else self._proposed_key(doc)
        doc.save_as_tags = list(doc.tags)
        self._ws.show(doc)
        if deleted:
            return failure(self._texts.say("save.deleted", obj=doc.opened_key),
                           doc_id=doc.doc_id, save_as_pending=True, deleted=True)
        return failure(self._texts.say("save.needs_key"), doc_id=doc.doc_id,
                       save_as_pending=True)

    @staticmethod
    def _changed_elsewhere(doc, stored):
        """Whether another client changed the object since the document read or wrote it,
        and the user was not told of that version yet."""
        now = stored_state(stored)
        if doc.read_as is None or same_state(now, doc.read_as, doc.read_children):
            return False
        if doc.changed_seen is not None and same_state(now, doc.changed_seen):
            return False
        doc.changed_seen = now
        return True

    def _deleted(self, doc):
        """The save-as request of a document whose object the server no longer holds; the
        key leaves the listings."""
        self._listings.remove([doc.opened_key])
        return self._ask_key(doc, deleted=True)

    def save(self, doc):
        """Writes the document under its key. One without a key, or whose object another
        client deleted, gets a save-as request; one whose object another client changed
        since it was read is refused once, and stored when asked again."""
        try:
            errors = self._field_problems(doc, _any_key)
            if errors:
                return failure(errors[0]["message"], doc_id=doc.doc_id)
            reads = self.reads(doc)
            if doc.opened_key:
                stored = reads.root()
                if stored is None:
                    return self._deleted(doc)
                if stored.get("kind") != doc.kind:
                    return self._ask_key(doc, deleted=True)
                if self._changed_elsewhere(doc, stored):
                    return failure(self._texts.say("save.changed", obj=doc.opened_key),
                                   doc_id=doc.doc_id, changed=True)
            errors = self._server_problems(doc, doc.opened_key, reads)
            if errors:
                return failure(errors[0]["message"], doc_id=doc.doc_id)
            if not doc.opened_key:
                return self._ask_key(doc)
            self.note_ref_types(doc, reads)     # as the server holds them now, as an open
            stored = reads = None           # the object as read goes before the text is made
            payload = doc.stored_text()
            self._request(self._db().request, "edit", doc.opened_key, payload, doc.tags,
                          doc.comment)
        except ServerRefused as e:
            if e.error_code == "NOT_FOUND":     # deleted since the closure read
                return self._deleted(doc)
            return failure(self.refusal(e), doc_id=doc.doc_id)
        except DatabaseError as e:
            return failure(self.refusal(e), doc_id=doc.doc_id)
        over = self._over()
        if doc.opened_key in over and over[doc.opened_key] != frozenset(ref_texts(payload)):
            del over[doc.opened_key]        # its closure is another now
        doc.saved(doc.opened_key, (payload, sorted(doc.tags), doc.comment))
        return data(doc_id=doc.doc_id, opened_key=doc.opened_key)

    def save_as(self, doc, key, tags):
        """Stores the document under a new key; an existing key is refused."""
        key = key.strip()
        kind = doc.kind
        if not doc.save_as_pending:
            return failure(self._texts.say("err.save_as.none"), kind=kind)
        if not key or any(ord(c) < 0x20 for c in key):
            return failure(self._texts.say("err.save_as.key"), kind=kind)
        tag_list = split_tags(tags)
        exists = failure(self._texts.say("err.save_as.exists", obj=key), kind=kind)
        try:
            if self._get(key) is not None:
                return exists
            errors = self._save_problems(doc, key, self.reads(doc))
            if errors:
                return failure(errors[0]["message"], kind=kind)
            payload = doc.stored_text(key)
            self._request(self._db().request, "put", kind, tag_list, payload, doc.comment)
        except ServerRefused as e:
            return exists if e.error_code == "ALREADY_EXISTS" else failure(self.refusal(e),
                                                                            kind=kind)
        except DatabaseError as e:
            return failure(self.refusal(e), kind=kind)
        doc.saved(key, (payload, sorted(tag_list), doc.comment), tag_list)
        return data(kind=kind, doc_id=doc.doc_id, opened_key=key)

    def reread(self, listed=()):
        """Reads every open document without unsaved edits again, each with one closure
        read; one whose object is gone, or cannot be opened any more, closes with its
        editors. A document of a kind in `listed` (listed just now) whose object the listing
        holds as the document read it is not read again; its referenced types are. [(document,
        the NoSuchObject or Unreadable that closed it)]."""
        closed = []
        self._over().clear()
        for doc in list(self._ws.docs.values()):
            if not doc.opened_key or doc.dirty:
                continue
            listing = self._listings.get(doc.kind) if doc.kind in listed else None
            found = listing.get(doc.opened_key) if listing is not None else None
            if found is not None and same_state(stored_state(found), doc.read_as):
                self.note_ref_types(doc, self.reads(key=""))
                continue
            reads = self.reads(doc)
            obj = reads.root()
            try:
                if obj is None and doc.opened_key in reads.unreadable:
                    raise Undecodable(doc.opened_key)
                if obj is None or obj.get("kind") != doc.kind:
                    raise NoSuchObject(doc.opened_key)
                if same_state(stored_state(obj), doc.read_as):
                    self.note_ref_types(doc, reads)
                    continue       # no other client's change: the revision stays
                fresh = document_from(obj, doc.view, self.ref_type(reads))
            except (NoSuchObject, Unreadable) as e:
                closed.append((doc, e))
                self._ws.unload(doc.doc_id)
                continue
            doc.name, doc.tags, doc.comment, doc.body = (fresh.name, fresh.tags, fresh.comment,
                                                        fresh.body)
            doc.read_as, doc.changed_seen = fresh.read_as, None
            self.note_ref_types(doc, reads)
        return closed

    # --- deleting ------------------------------------------------------------------------

    def _tag_objects(self, kind, tag):
        """(the objects of a tag of a kind as the server holds them now, the keys of those
        that are no template)."""
        objects = self._request(self._db().list_kind, kind, [tag])
        return objects, [obj["key"] for obj in objects if not trees.is_template(obj)]

    def tag_delete_prep(self, kind, tag):
        """The counts of the confirmation; the delete that follows takes only the keys
        counted here."""
        if not tag:
            return failure(self._texts.say("err.empty_tag"), kind=kind, tag=tag)
        try:
            objects, keys = self._tag_objects(kind, tag)
        except DatabaseError as e:
            return failure(self.refusal(e), kind=kind, tag=tag)
        counted = {obj["key"]: obj for obj in objects if obj["key"] in set(keys)}
        self._tag_prep = (kind, tag, counted)
        return data(kind=kind, tag=tag, count=len(keys), skipped_count=len(objects) - len(keys),
                    warn_dirty=any(doc.opened_key in counted for doc in self._ws.unsaved()))

    def _close_deleted(self, keys):
        """Unloads the open documents of deleted keys; the ids of the editors that closed."""
        closed = []
        for doc in [doc for doc in self._ws.docs.values() if doc.opened_key in keys]:
            closed += self._ws.unload(doc.doc_id)
        return closed

    def delete_key(self, key):
        """Deletes one object; a template, as the server holds the object's tags now, is
        refused, and an object others refer to stays (ok, with failed_count 1 and the
        referring keys). The listings follow what the delete found."""
        missing = failure(self._texts.say("err.no_object", obj=key), key=key,
                          closed_editor_ids=[], missing=True)
        try:
            # another client may have made it a template since the listing
            listed = self._listings.find(key) or next(
                ({"kind": doc.kind} for doc in self._ws.docs.values() if doc.opened_key == key),
                None)
            obj = self._get(key)
            if obj is None:
                self._listings.remove([key])
                return missing
            if listed is not None and listed["kind"] != obj["kind"]:
                self._listings.remove([key])
            self._listings.put(obj["kind"], obj)
            if listed is not None and listed["kind"] != obj["kind"]:
                # another client made the key an object of another kind since the listing
                return failure(self._texts.say(
                    "err.delete.kind", obj=key, kind=self._texts.tr("kind." + obj["kind"]),
                    chosen=self._texts.tr("kind." + listed["kind"])), key=key,
                    closed_editor_ids=[])
            if trees.is_template(obj):
                return failure(self._texts.tr("err.delete.template"), key=key,
                               closed_editor_ids=[])
            self._request(self._db().request, "delete", key)
        except ServerRefused as e:
            if e.error_code == "RESTRICTED":
                return data(key=key, failed_count=1, closed_editor_ids=[],
                            referrer_keys=list(e.reply.get("referrer_keys") or []))
            if e.error_code == "NOT_FOUND":
                self._listings.remove([key])
                return missing
            return failure(self.refusal(e), key=key, closed_editor_ids=[])
        except DatabaseError as e:
            return failure(self.refusal(e), key=key, closed_editor_ids=[])
        self._listings.remove([key])
        return data(key=key, failed_count=0, closed_editor_ids=self._close_deleted({key}),
                    referrer_keys=[])

    def delete_tag(self, kind, tag):
        """Deletes in one request the objects of a tag that the prep of that kind and tag
        counted and that still carry the tag (without such a prep: every one but the
        templates). Templates and the objects that got the tag after the prep are skipped,
        the latter named in kept_keys; objects that others still refer to stay and count as
        failed."""
        if not tag:
            return failure(self._texts.say("err.empty_tag"), closed_editor_ids=[])
        prep, self._tag_prep = self._tag_prep, None
        try:
            objects, keys = self._tag_objects(kind, tag)
            templates = len(objects) - len(keys)
            # what got the tag, or was made again, while the user confirmed the counts is
            # not deleted
            if prep and prep[:2] == (kind, tag):
                now = {obj["key"]: obj for obj in objects}
                kept = [k for k in keys if k not in prep[2] or not _same_object(prep[2][k], now[k])]
            else:
                kept = []
            keys = [k for k in keys if k not in kept]
            reply = self._request(self._db().request, "batch_delete", keys) if keys else {}
        except DatabaseError as e:
            return failure(self.refusal(e), closed_editor_ids=[])
        failed = list(reply.get("restricted_keys") or [])
        stayed = set(failed)
        removed = {o.get("key") for o in reply.get("objects") or []}
        # the server names what this delete removed; another client's delete at the same
        # time removed the rest
        deleted = [k for k in keys if k in removed and k not in stayed]
        self._follow_tag_delete(kind, tag, objects, [k for k in keys if k not in stayed])
        return data(kind=kind, tag=tag, deleted_count=len(deleted), failed_count=len(failed),
                    skipped_count=templates, failed_keys=failed, kept_keys=kept,
                    referrer_keys=list(reply.get("referrer_keys") or []),
                    closed_editor_ids=self._close_deleted(set(deleted)))

    def _follow_tag_delete(self, kind, tag, objects, deleted):
        """The kind's listing after a tag delete that found `objects` under the tag: the
        deleted keys leave it; when those objects are not the ones it lists under the tag,
        the kind is listed again."""
        listing = self._listings.get(kind)
        if listing is None:
            return
        listed = {o["key"]: o for o in listing.objects if tag in (o.get("tags") or [])}
        if listed.keys() == {o["key"] for o in objects} and all(
                same_state(stored_state(o), stored_state(listed[o["key"]])) for o in objects):
            self._listings.remove(deleted)
            return
        # another client changed the tag's objects since the listing
        try:
            self._listings.set(kind, self._request(self._db().list_kind, kind))
        except DatabaseError:
            self._listings.remove(deleted)
