"""The application object that the desktop program drives by method name.

Index:
  method names         every method the program calls (the contract test reads them from the
                       program); the errors are worded without them, and each is hooked; the
                       methods that answer a data reply, and those whose replies are made clean
  SessionApp           one per run, in sections:
    configuration and language   the configuration file, the remote, the language, bundles
    connection         connect, reconnect, the status text, requests that find the server gone
    shells, views and documents  the kind's shell document, its header, payload and view,
                       validate_doc (kept per revision, listings version and language), the
                       workspace and the dirty queue
    opening and creating   opening a key, new documents, the open answer
    editors            focus, pin and close of editors
    form readers and setters     the forms of materials and geometry shapes
    structure          geometry children and nesting, films layers and coatings
    saving, refreshing, unloading   save and save as, F5 (the relisting), unload
    editor data        the views: each reply read through one read layer (_resolver) and
                       kept in the document's memo by _view_reply and _shapes_2d (their
                       stamps: the view, the language, the objects read; caches.py)
    default regions    the default region of a geometry or films view
    connection switch  another configured remote
    trees and deletion checks    filters, tree text, clicks, delete and tag delete
    messages           raw messages worded for the user
  hook wrapping        every method runs the test hooks first; errors in the current language
"""
import functools
import json
import math
import os
import time

from . import config as config_mod
from . import editor_data
from . import films, geometry, materials, trees
from .database import KINDS, Database, DatabaseError, NotConnected, TooLarge
from .documents import (COMMENT_BYTES, NAME_BYTES, as_held, has_blank_tag, held_tags,
                        held_text, parse_object, same_json, split_tags)
from .errors import NoSuchObject, SessionError, TooDeep, Undecodable, Unreadable
from .hooks import Hooks
from .i18n import Texts
from .imports import ImportMethods
from .library import Library
from .listings import Listing, Listings
from .messages import userize
from .nesting_cache import NestingCache, cache_folder
from .replies import clean, data, dumps, failure, json_text
from .shells import KindState, parse_view
from .workspace import Workspace

# ---------------------------------------------------------------------------------------------
# method names

METHOD_NAMES = frozenset("""
add_films_coating add_films_layer add_geometry_child add_geometry_nest_child apply_payload_json
cancel_save_as close_editor confirm_save_as connect_and_refresh delete_key delete_tag
dirty_queue_json films_default_roi_json films_is_plottable films_layer_fields_json
films_layers_list_json films_plot_json focus_editor geometry_child_fields_json
geometry_default_roi_json geometry_is_rasterizable geometry_mesh_json geometry_nest_fields_json
geometry_nest_list_json geometry_shapes_list_json geometry_viz_mode get_filter get_fps
get_gallium_driver get_language get_message_bar_limit i18n_bundle_json import_apply
import_cancel import_material_curve import_probe import_update is_delete_protected
list_keys_json load_config mark_dirty material_fields_json move_films_coating move_films_layer
new_blank new_blank_3d open_beside payload_json payload_json_pretty_doc pin_editor plot_nk_json
preview_material_curve raster_view_json rasterization_json refresh remotes_json
remove_films_coating remove_films_layer remove_geometry_child remove_geometry_nest_child
reverse_films_layers save_doc set_connection set_films_layer_field set_filter
set_geometry_child_field set_geometry_collection_dim set_geometry_nest_field set_language
set_material_field set_material_type set_shell set_view shell_json tag_delete_prep tree_click
tree_dblclick tree_flat try_reconnect unload_document userize_message validate_doc view_json
workspace_json writeback_before_switch
""".split())

# The methods whose reply is a data reply ("ok", "message", ...): one that runs out of memory
# answers ok false; any other raises, naming the call.
DATA_REPLIES = frozenset("""
cancel_save_as close_editor confirm_save_as delete_key delete_tag dirty_queue_json
films_default_roi_json films_layer_fields_json films_layers_list_json films_plot_json
focus_editor geometry_child_fields_json geometry_default_roi_json geometry_mesh_json
geometry_nest_fields_json geometry_nest_list_json geometry_shapes_list_json import_apply
import_material_curve import_probe import_update mark_dirty material_fields_json new_blank
new_blank_3d open_beside pin_editor plot_nk_json preview_material_curve raster_view_json
rasterization_json refresh remotes_json save_doc set_view shell_json tag_delete_prep
tree_click tree_dblclick unload_document validate_doc view_json workspace_json
writeback_before_switch
""".split())

# The methods whose replies are made as replies.clean leaves them: not scanned again.
CLEAN_REPLIES = frozenset(("geometry_shapes_list_json", "payload_json"))

# The stored size above which a document's views read its references without the document.
ROOT_READ_BYTES = 1 << 20


# ---------------------------------------------------------------------------------------------
# SessionApp

class SessionApp(ImportMethods):
    """One per program run: the configuration, the connection and the open documents."""

    def __init__(self, environ=None):
        environ = os.environ if environ is None else environ
        self._hooks = Hooks(environ)
        self._config = None
        self._remote = None
        self._texts = Texts()
        self._db = Database()
        self._kinds = {}
        # the labels' nesting verdicts of large texts, kept across starts
        self._nesting = NestingCache(cache_folder(environ))
        self._listings = Listings(self._nesting.deeper_than)
        # kind -> (the DatabaseError of its last listing, whether the status names it)
        self._unlisted = {}
        self._set_aside = {}       # kind -> keys its last listing set aside (not UTF-8)
        self._status = None        # (table, key, values) of the status text, or None
        self._ws = Workspace()
        self._lib = Library(self._ws, self._texts, self._request, lambda: self._db,
                            self._listings, self._known)

    # --- configuration and language ------------------------------------------------------

    def _known(self, kind, key):
        """True when the kind's listing holds `key`, and for any key while the kind has not
        been listed; else the kind of another listing that holds it, or ""."""
        listing = self._listings.get(kind)
        if listing is None or key in listing:
            return True
        other = self._listings.find(key)
        return other["kind"] if other is not None else ""

    def _gui(self):
        if self._config is None:
            raise RuntimeError("load_config has not been called")
        return self._config.gui

    def load_config(self, path, remote=""):
        """Reads the configuration and selects the remote named `remote` (none when empty).
        A second call with the same remote keeps an open connection."""
        cfg = config_mod.load(path)
        selected = None
        if remote:
            selected = cfg.remote(remote)
            if selected is None:
                names = ", ".join(r.name for r in cfg.remotes) or "none"
                raise ValueError(f"remote {remote!r} is not in ingest.remotes of {path} "
                                 f"(configured: {names})")
        if selected != self._remote:
            self._ws.clear()
            self._db.close()
            self._db.was_connected = False
            self._listings.clear()
            self._unlisted = {}
            self._set_aside = {}
            self._status = None
        self._config = cfg
        self._remote = selected
        self._texts.set_language(cfg.gui.language)
        self._kinds = {k: KindState(k, cfg.gui) for k in KINDS}

    def get_gallium_driver(self):
        return self._gui().gallium_driver

    def get_fps(self):
        return self._gui().fps

    def get_message_bar_limit(self):
        return self._gui().message_bar_limit

    def get_language(self):
        return self._texts.language

    def set_language(self, language):
        self._texts.set_language(language)

    def i18n_bundle_json(self):
        return self._texts.bundle_json()

    def raster_view_json(self):
        gui = self._gui()
        return data(raster_colormap=gui.raster_colormap, raster_method=gui.raster_method,
                    raster_wavelength_um=gui.raster_wavelength_um,
                    raster_grid_shape=list(gui.raster_grid_shape),
                    raster_padding=gui.raster_padding)

    def remotes_json(self):
        remotes = self._config.remotes if self._config else ()
        return data(connected=self._db.remote.name if self._db.connected else "",
                    remote=self._remote.name if self._remote else "",
                    writable=self._db.connected and self._db.writable,
                    remotes=[{"name": r.name, "host": r.host, "port": r.port} for r in remotes])

    # --- connection ----------------------------------------------------------------------

    def _status_text(self):
        """The status in the current language; a session text names the remote."""
        if self._status is None:
            return ""
        table, key, values = self._status
        if table == "tr":
            return self._texts.tr(key, **values)
        r = self._db.remote
        remote = dict(remote=r.name, host=r.host, port=r.port) if r is not None else {}
        text = self._texts.say(key, **remote, **values)
        trees = self._unlisted_texts(in_status=True)
        if trees:
            text = self._texts.say("status.unlisted", status=text, trees="; ".join(trees))
        return text

    def _set_connected_status(self):
        self._status = ("say", "status.connected" if self._db.writable
                        else "status.connected_readonly", {})

    def _note_failure(self):
        self._status = ("tr", "err.conn.lost" if self._db.was_connected else "err.conn.failed",
                        {})

    def _request(self, fn, *args):
        """A database request; a connection found gone turns the status into "lost"."""
        try:
            return fn(*args)
        except NotConnected:
            if self._db.was_connected:
                self._status = ("tr", "err.conn.lost", {})
            raise

    def connect_and_refresh(self):
        """Connects to the selected remote, asks for the access right and lists every kind;
        raises with the reason when the connection fails. A kind that cannot be listed is
        named in the status."""
        if self._hooks.slow_connect:
            time.sleep(self._hooks.slow_connect)
        if self._remote is None:
            self._status = ("tr", "err.conn.failed", {})
            raise RuntimeError("no remote selected")
        try:
            self._db.connect(self._remote)
        except DatabaseError:
            self._note_failure()
            raise
        self._set_connected_status()
        for kind in KINDS:
            self._relist(kind, connecting=True)

    def try_reconnect(self):
        """True when a new connection was made; False when still or already connected, and
        when the server cannot be reached."""
        if self._remote is None:
            return False
        if self._db.alive():
            return False
        try:
            self._db.connect(self._remote)
        except DatabaseError:
            self._note_failure()
            return False
        self._set_connected_status()
        # what other clients wrote while the connection was gone is known only from the server
        self._relist_all(connecting=True)
        return True

    # --- shells, views and documents -----------------------------------------------------

    def _kind(self, kind):
        self._gui()
        if kind not in self._kinds:
            raise ValueError(f"unknown kind: {kind}")
        return self._kinds[kind]

    def _shell_doc(self, kind):
        """The kind's shell document; raises when it has none."""
        self._kind(kind)
        doc = self._ws.shell_doc(kind)
        if doc is None:
            raise LookupError(f"no open {kind} document")
        return doc

    def _doc(self, doc_id, kind=None):
        doc = self._ws.docs.get(doc_id)
        if doc is None or (kind is not None and doc.kind != kind):
            raise LookupError(f"unknown document: {doc_id}")
        return doc

    def shell_json(self, kind):
        self._kind(kind)
        doc = self._ws.shell_doc(kind)
        base = dict(kind=kind, connected=self._db.connected,
                    writable=self._db.connected and self._db.writable,
                    status=self._status_text(),
                    editor_open=bool(doc and self._ws.editors_of(doc.doc_id)))
        if doc is None:
            return data(**base, has_object=False, opened_key="", doc_id="", dirty=False,
                        zero_touch=True, name="", tags=[], comment="", material_type="",
                        save_as_pending=False, save_as_key="", save_as_tags=[])
        return data(**base, has_object=True, opened_key=doc.opened_key, doc_id=doc.doc_id,
                    dirty=doc.dirty, zero_touch=doc.zero_touch, name=doc.name, tags=doc.tags,
                    comment=doc.comment,
                    material_type=materials.material_type(doc.body) if kind == "material" else "",
                    save_as_pending=doc.save_as_pending, save_as_key=doc.save_as_key,
                    save_as_tags=doc.save_as_tags, untitled_title=doc.untitled_title)

    def view_json(self, kind, doc_id=""):
        state = self._kind(kind)
        if doc_id:
            return data(kind=kind, doc_id=doc_id, view=self._doc(doc_id, kind).view)
        doc = self._ws.shell_doc(kind)
        return data(kind=kind, view=doc.view if doc else state.view)

    def set_view(self, kind, view_text):
        state = self._kind(kind)
        doc = self._ws.shell_doc(kind)
        if doc is None:
            state.view = parse_view(view_text, state.view)
        else:
            doc.view = parse_view(view_text, doc.view)
        return data(kind=kind)

    def set_shell(self, kind, name, tags, comment):
        """The header as the property window holds it; sent every frame, so only a change
        makes the document dirty."""
        doc = self._shell_doc(kind)
        # a text the program could not hold as it is comes back in the program's form: no edit
        if name == held_text(doc.name, NAME_BYTES):
            name = doc.name
        if comment == held_text(doc.comment, COMMENT_BYTES):
            comment = doc.comment
        if tags == held_tags(doc.tags):
            doc.blank_tag, tag_list = False, doc.tags
        else:
            doc.blank_tag, tag_list = has_blank_tag(tags), split_tags(tags)
        header = (name, tag_list, comment)
        if header != (doc.name, doc.tags, doc.comment):
            doc.name, doc.tags, doc.comment = header
            doc.dirty = True

    @staticmethod
    def _payload_reply(doc):
        """The body's text as the program takes it (replies.clean), once per revision."""
        return doc.memo("payload_reply", lambda: clean(doc.body_text()))

    def payload_json(self, kind):
        return self._payload_reply(self._shell_doc(kind))

    def payload_json_pretty_doc(self, doc_id):
        """The document's payload as a save would store it, unsaved edits included: JSON
        indented by 2, raw UTF-8, a final line feed. Raises for an unknown doc_id."""
        return json_text(self._doc(doc_id).stored_payload(), ensure_ascii=False, allow_nan=False,
                         indent=2) + "\n"

    def writeback_before_switch(self, kind):
        self._kind(kind)       # the session holds the documents: nothing to write back
        return data(kind=kind)

    def mark_dirty(self, kind):
        """The shell document is edited: dirty, touched, and its editors pinned."""
        doc = self._shell_doc(kind)
        doc.touch()
        for ed in self._ws.editors_of(doc.doc_id):
            ed.pinned = True
        return data(kind=kind, doc_id=doc.doc_id)

    def validate_doc(self, kind):
        """Asked every frame: no database request; references are checked against the last
        listing of their kind, once per revision of the document and of the listings."""
        doc = self._shell_doc(kind)

        def reply():
            errors = self._lib.check(doc)
            return data(not errors, errors[0]["message"] if errors else "", kind=kind,
                        errors=errors)
        return doc.memo("validate_doc", reply, (self._listings.version, self._texts.language))

    def workspace_json(self, kind=""):
        if kind:
            self._kind(kind)
        documents, editors = self._ws.listing(kind or None)
        return data(documents=documents, editors=editors)

    def dirty_queue_json(self):
        return data(entries=[{"kind": doc.kind, "doc_id": doc.doc_id, "name": doc.name,
                              "untitled_title": doc.untitled_title,
                              "opened_key": doc.opened_key} for doc in self._ws.unsaved()])

    # --- opening and creating ------------------------------------------------------------

    def _answer(self, doc, placed):
        """The open result: the editor shows the document, which becomes the kind's shell."""
        ed, action = placed
        self._ws.show(doc)
        return data(editor_id=ed.editor_id, action=action, opened_key=doc.opened_key,
                    doc_id=doc.doc_id)

    def _open_in(self, kind, key, place):
        fresh = self._ws.by_key(kind, key) is None
        try:
            doc, reads = self._lib.open(kind, key, self._kind(kind).view)
        except (NoSuchObject, Unreadable) as e:
            if isinstance(e, NoSuchObject):     # deleted by another client since the listing
                self._listings.remove([key])
            return failure(self._texts.say(e.key, **e.values), opened_key="")
        if fresh:
            self._show_default_roi(doc, reads)
        return self._answer(doc, place(doc))

    def _show_default_roi(self, doc, reads=None):
        """A geometry document just opened or made shows its default region of interest;
        one without an extent keeps the kind's region."""
        if doc.kind != "geometry":
            return
        try:
            box = self._geometry_roi(doc, reads)
        except geometry.WalkRefused:      # its views say why
            return
        if len(box) == 4 and all(map(math.isfinite, box)) and box[0] < box[1] and box[2] < box[3]:
            doc.view.update(zip(("x0", "x1", "y0", "y1"), map(float, box)))

    def tree_click(self, kind, key):
        return self._open_in(kind, key, self._ws.place_preview)

    def tree_dblclick(self, kind, key):
        return self._open_in(kind, key, self._ws.place_pinned)

    def open_beside(self, kind, key):
        return self._open_in(kind, key, self._ws.place_beside)

    def new_blank(self, kind):
        doc = self._lib.new(kind, False, self._kind(kind).view)
        self._show_default_roi(doc)
        return self._answer(doc, (self._ws.new_editor(doc, True), "new_blank"))

    def new_blank_3d(self):
        doc = self._lib.new("geometry", True, self._kind("geometry").view)
        self._show_default_roi(doc)
        return self._answer(doc, (self._ws.new_editor(doc, True), "new_blank"))

    # --- editors -------------------------------------------------------------------------

    def _editor(self, editor_id):
        ed = self._ws.editor(editor_id)
        if ed is None:
            raise SessionError("err.unknown_editor", editor=editor_id)
        return ed

    def focus_editor(self, editor_id):
        ed = self._editor(editor_id)
        doc = self._doc(ed.doc_id)
        self._ws.show(doc)
        return data(editor_id=ed.editor_id, kind=ed.kind, opened_key=doc.opened_key,
                    pinned=ed.pinned, doc_id=doc.doc_id)

    def pin_editor(self, editor_id):
        self._editor(editor_id).pinned = True
        return data(editor_id=editor_id)

    def close_editor(self, editor_id, mode):
        """"request" closes unless the document holds touched edits that no other editor
        shows (the answer then asks for the prompt); "save_done" closes; "discard" closes and
        drops the document's edits."""
        if mode not in ("request", "save_done", "discard"):
            raise SessionError("err.field.choice", path="mode",
                               choices="request, save_done, discard")
        ed = self._editor(editor_id)
        doc = self._doc(ed.doc_id)
        if mode == "request" and self._ws.needs_prompt(ed):
            return data(editor_id=editor_id, need_dirty_prompt=True, doc_id=doc.doc_id,
                        kind=doc.kind, name=doc.name, untitled_title=doc.untitled_title,
                        opened_key=doc.opened_key)
        self._ws.close_editor(ed, drop_edits=mode == "discard")
        return data(editor_id=editor_id, need_dirty_prompt=False, doc_id=doc.doc_id,
                    kind=doc.kind)

    # --- form readers and setters --------------------------------------------------------

    def _set_body(self, doc, body):
        # compared as JSON: Python's True == 1 would take a bool made a number for no change
        if body != doc.body or not same_json(body, doc.body):
            doc.body = body
            doc.dirty = True

    def material_fields_json(self):
        return data(**materials.fields(self._shell_doc("material").body))

    def set_material_field(self, path, value):
        doc = self._shell_doc("material")
        self._set_body(doc, materials.set_field(doc.body, path, value))

    def set_material_type(self, type_text):
        doc = self._shell_doc("material")
        self._set_body(doc, materials.set_type(doc.body, type_text))

    def geometry_shapes_list_json(self):
        """Kept per revision of the body and the referenced types; after an edit, the
        children the body still holds keep their labels and their place in the text
        (Document.built_on, geometry.shapes_reply)."""
        doc = self._shell_doc("geometry")
        stamps = (tuple(sorted(doc.ref_types.items())),)
        return doc.memo("shapes_list", lambda: geometry.shapes_reply(
            doc.body, doc.ref_types, *doc.built_on("shapes_list", stamps) or ()), stamps).text

    def geometry_child_fields_json(self, child):
        doc = self._shell_doc("geometry")
        return data(**geometry.child_reply(doc.body, child, doc.ref_types, self._texts.say,
                                           doc.doc_memo))

    def geometry_nest_list_json(self, child):
        doc = self._shell_doc("geometry")
        added = [p for c, p in doc.nest_added if str(c) == child]
        ok, message, labels, paths, types = geometry.nest_list_reply(doc.body, child,
                                                                     self._texts.say, added)
        return data(ok, message, labels=labels, paths=paths, types=types)

    def geometry_nest_fields_json(self, child, nest_path):
        doc = self._shell_doc("geometry")
        return data(**geometry.nest_reply(doc.body, child, nest_path, doc.ref_types,
                                          self._texts.say, doc.doc_memo))

    def set_geometry_child_field(self, child, path, value):
        doc = self._shell_doc("geometry")
        self._set_body(doc, geometry.set_child_field(doc.body, child, path, value))

    def set_geometry_nest_field(self, child, nest_path, path, value):
        doc = self._shell_doc("geometry")
        self._set_body(doc, geometry.set_nest_field(doc.body, child, nest_path, path, value))

    # --- structure: geometry children and nesting, films layers and coatings --------------

    def set_geometry_collection_dim(self, dim):
        doc = self._shell_doc("geometry")
        self._set_body(doc, geometry.set_dim(doc.body, dim))

    def add_geometry_child(self, shape_type, material_key):
        doc = self._shell_doc("geometry")
        self._set_body(doc, geometry.add_child(doc.body, shape_type, material_key))

    def remove_geometry_child(self, child):
        doc = self._shell_doc("geometry")
        self._set_body(doc, geometry.remove_child(doc.body, child))
        doc.nest_added = geometry.added_after_child_removal(doc.nest_added, int(child))

    def add_geometry_nest_child(self, child, parent_path, shape_type, material_key):
        doc = self._shell_doc("geometry")
        body, path = geometry.add_nest(doc.body, child, parent_path, shape_type, material_key)
        self._set_body(doc, body)
        doc.nest_added.append((int(child), path))

    def remove_geometry_nest_child(self, child, nest_path):
        doc = self._shell_doc("geometry")
        self._set_body(doc, geometry.remove_nest(doc.body, child, nest_path))
        doc.nest_added = geometry.added_after_nest_removal(doc.nest_added, int(child),
                                                           nest_path)

    def move_films_layer(self, from_index, to_index):
        doc = self._shell_doc("films")
        self._set_body(doc, films.move_layer(doc.body, from_index, to_index))

    def add_films_layer(self, layer_type, material_key, geometry_key):
        doc = self._shell_doc("films")
        self._set_body(doc, films.add_layer(doc.body, layer_type, material_key, geometry_key))

    def remove_films_layer(self, layer):
        doc = self._shell_doc("films")
        self._set_body(doc, films.remove_layer(doc.body, layer))

    def reverse_films_layers(self):
        doc = self._shell_doc("films")
        self._set_body(doc, films.reverse_layers(doc.body))

    def move_films_coating(self, layer, from_index, to_index):
        doc = self._shell_doc("films")
        self._set_body(doc, films.move_coating(doc.body, layer, from_index, to_index))

    def add_films_coating(self, layer, material_key):
        doc = self._shell_doc("films")
        self._set_body(doc, films.add_coating(doc.body, layer, material_key))

    def remove_films_coating(self, layer, coating):
        doc = self._shell_doc("films")
        self._set_body(doc, films.remove_coating(doc.body, layer, coating))

    def films_layers_list_json(self):
        return data(**films.layers_list(self._shell_doc("films").body))

    def films_layer_fields_json(self, layer):
        doc = self._shell_doc("films")
        return data(**films.layer_fields(doc.body, layer, self._texts.say))

    def set_films_layer_field(self, layer, path, value):
        doc = self._shell_doc("films")
        self._set_body(doc, films.set_layer_field(doc.body, layer, path, value))

    # --- saving, refreshing, unloading ---------------------------------------------------

    def save_doc(self, doc_id):
        doc = self._doc(doc_id)
        reply = self._lib.save(doc)
        written = json.loads(reply)
        if written["ok"]:
            self._put_written(doc, written)
        return reply

    def confirm_save_as(self, kind, key, tags):
        doc = self._shell_doc(kind)
        reply = self._lib.save_as(doc, key, tags)
        written = json.loads(reply)
        if written["ok"]:
            self._put_written(doc, written)
        return reply

    def _put_written(self, doc, reply):
        """The saved document into its kind's listing, as the save wrote it."""
        self._put_listed(doc.kind, doc.opened_key, doc.tags, doc.comment, doc.read_as[0],
                         reply.get("edit_time", ""))

    def _put_listed(self, kind, key, tags, comment, payload_json, edit_time=""):
        """An object this session wrote into its kind's listing."""
        self._listings.put(kind, self._listed_entry(kind, key, tags, comment, payload_json,
                                                    edit_time))

    def _listed_entry(self, kind, key, tags, comment, payload_json, edit_time=""):
        """The listing entry of an object this session wrote; an entry it replaces keeps its
        creation time and provenance."""
        old = self._listings.find(key) or {}
        return {"key": key, "kind": kind, "tags": list(tags), "comment": comment,
                "provenance_json": old.get("provenance_json", ""),
                "payload_json": payload_json, "created_at": old.get("created_at", ""),
                "edit_time": edit_time}

    def cancel_save_as(self, kind):
        self._kind(kind)
        doc = self._ws.shell_doc(kind)
        if doc is not None:
            doc.save_as_pending = False
            doc.save_as_key = ""
            doc.save_as_tags = []
        return data(kind=kind)

    def apply_payload_json(self, kind, payload):
        """The body as the program holds it (the header comes with set_shell)."""
        doc = self._shell_doc(kind)
        # the program sends back the text it was given: the body is kept as it is, with the
        # texts the reply could not carry (NUL, lone surrogates), also member names that the
        # text shows alike and a reading of it would merge, and nothing is parsed
        if payload != self._payload_reply(doc):
            given = self._lib.apply_payload(doc, parse_object(payload))
            self._set_body(doc, as_held(given, doc.body))
        doc.nest_added = []

    def unload_document(self, doc_id):
        """Drops the document, its edits and its editors."""
        self._doc(doc_id)
        return data(doc_id=doc_id, closed_editor_ids=self._ws.unload(doc_id))

    def _relist(self, kind, connecting=False):
        """Lists the kind again. A listing that fails keeps the kind's last one; its failure
        stays until a listing of the kind succeeds, named by a refresh's reply and, when it
        came with a connection (which answers nothing else), by the status."""
        unreadable = []
        try:
            self._listings.set(kind, self._request(self._db.list_kind, kind, None, unreadable))
        except DatabaseError as e:
            named = connecting or self._unlisted.get(kind, (None, False))[1]
            self._unlisted[kind] = (e, named)
        else:
            self._unlisted.pop(kind, None)
            self._set_aside[kind] = unreadable

    def _unlisted_texts(self, in_status=False):
        """The user's text of each tree whose last listing set objects aside (their texts
        are not UTF-8) or failed: the keys; the reason, and whether the tree still shows an
        older listing, of a failure only when the status names it if `in_status`."""
        texts = []
        for kind in KINDS:
            if self._set_aside.get(kind):
                texts.append(self._texts.say("list.undecodable",
                                             kind=self._texts.tr("kind." + kind),
                                             keys=", ".join(self._set_aside[kind])))
            e, named = self._unlisted.get(kind, (None, False))
            if e is None or (in_status and not named):
                continue
            reason = (self._texts.say("list.too_large") if isinstance(e, TooLarge)
                      else self._lib.refusal(e))
            text = self._texts.say("list.failed", kind=self._texts.tr("kind." + kind),
                                   reason=reason)
            if self._listings.get(kind) is not None:
                text = self._texts.say("list.kept", tree=text)
            texts.append(text)
        return texts

    def _relist_all(self, connecting=False):
        """Every kind's listing again, a kind listed for an import's checks among them."""
        for kind in dict.fromkeys([*KINDS, *self._listings.kinds()]):
            self._relist(kind, connecting)

    def refresh(self):
        """Every kind's listing again, and every open document without unsaved edits. The
        reply names the trees that could not be read and the documents that closed, and
        why."""
        self._relist_all()
        closed = self._lib.reread([k for k in self._listings.kinds() if k not in self._unlisted])
        return data(message="; ".join(self._unlisted_texts() + [
            self._texts.say("refresh.closed." + ("deep" if isinstance(e, TooDeep) else
                                                 "text" if isinstance(e, Undecodable) else
                                                 "unreadable" if isinstance(e, Unreadable)
                                                 else "deleted"), label=doc.label(), **e.values)
            for doc, e in closed]),
            closed=[{"doc_id": doc.doc_id, "kind": doc.kind, "key": doc.opened_key,
                     "label": doc.label(), "reason": self._texts.say(e.key, **e.values)}
                    for doc, e in closed])

    # --- editor data ---------------------------------------------------------------------

    def _resolver(self, doc, reads=None):
        """Referenced objects as the database holds them (reads.Reads, rooted at the
        document's key): the closure of the stored document, and of each reference added
        since, each read once per reply. A document stored larger than ROOT_READ_BYTES is
        not read again for what it references: each referenced key reads its own closure."""
        if reads is None:
            small = doc.read_as is None or len(doc.read_as[0]) <= ROOT_READ_BYTES
            reads = self._lib.reads(doc if small else None)
        reads.own, reads.doc_memo = doc.opened_key, doc.doc_memo
        return reads

    @staticmethod
    def _still_read(res, read):
        """Whether the server gives each object of `read` ((kind, key) -> stamp, as
        Reads.stamps hold them) as it did; read again through `res`."""
        for (kind, key), stamp in read.items():
            res.body(kind, key)
            if res.stamps.get((kind, key)) != stamp:
                return False
        return True

    def _shapes_2d(self, doc, res):
        """The geometry's 2D shapes as arrays (editor_data.Shapes2D), found once per revision
        of the body and kept while the geometries it references stay as they were; after an
        edit of a few plain shapes, made from those of the body before it."""
        def compute():
            on = doc.built_on("shapes_2d")
            return (on is not None and on[0].edited(doc.body, res, on[1])
                    or editor_data.Shapes2D(doc.body, res))
        return doc.memo("shapes_2d", compute,
                        still=lambda shapes: self._still_read(res, shapes.read))

    def _data_reply(self, compute, **fields):
        """The data reply of compute(); what it cannot compute is ok false with the reason."""
        try:
            found = compute()
        except SessionError as e:
            return failure(editor_data.word(self._texts.say, e), **fields)
        notes = ""
        if isinstance(found, tuple):
            found, notes = found[0], "; ".join(
                dict.fromkeys(self._texts.say(k, **v) for k, v in found[1]))
        return data(True, notes, **fields, **found)

    def _view_reply(self, doc, name, res, compute, inputs=(), **fields):
        """_data_reply(compute) of a view, kept for the document's revision, `inputs` (what
        else of the session the view reads: the view, the raster request) and the language,
        while every object the view read through `res` stays as the server gives it. A reply
        that failed is computed again when asked again."""
        def reply():
            text = self._data_reply(compute, **fields)
            return dict(res.stamps), text.startswith('{"ok": true'), text

        def still(held):
            try:
                return held[1] and self._still_read(res, held[0])
            except SessionError:       # not connected: the view says so
                return False
        return doc.memo(name, reply, (inputs, self._texts.language), still)[2]

    def plot_nk_json(self, doc_id):
        doc = self._doc(doc_id, "material")
        res = self._resolver(doc)
        return self._view_reply(doc, "plot_nk_json", res, lambda: editor_data.plot_nk(
            doc.body, doc.view, res), dict(doc.view))

    def geometry_viz_mode(self, doc_id):
        doc = self._doc(doc_id, "geometry")
        return editor_data.viz_mode(doc.body, self._shapes_2d(doc, self._resolver(doc)))

    def geometry_is_rasterizable(self, doc_id):
        doc = self._doc(doc_id, "geometry")
        return editor_data.is_rasterizable(doc.body, self._shapes_2d(doc, self._resolver(doc)))

    def rasterization_json(self, request, doc_id):
        doc = self._doc(doc_id, "geometry")
        res = self._resolver(doc)
        def compute():
            made = editor_data.raster(doc.body, self._shapes_2d(doc, res), request, res,
                                      *doc.built_on("raster") or ())
            doc.doc_memo.put("raster", made)        # what the raster after an edit starts from
            return made.reply, made.notes
        return self._view_reply(doc, "rasterization_json", res, compute, request)

    def geometry_mesh_json(self, doc_id):
        doc = self._doc(doc_id, "geometry")
        res = self._resolver(doc)
        return self._view_reply(doc, "geometry_mesh_json", res, lambda: editor_data.geometry_mesh(
            doc.body, doc.view, res), dict(doc.view))

    def films_is_plottable(self, doc_id):
        return editor_data.films_plottable(self._doc(doc_id, "films").body)

    def films_plot_json(self, doc_id):
        doc = self._doc(doc_id, "films")
        return self._view_reply(doc, "films_plot_json", self._resolver(doc),
                                lambda: editor_data.films_plot(doc.body, doc.view),
                                dict(doc.view), mode=editor_data.films_mode(doc.view))

    # --- default regions -----------------------------------------------------------------

    def _roi_doc(self, kind, doc_id):
        self._gui()
        return self._doc(doc_id, kind) if doc_id else self._ws.shell_doc(kind)

    def geometry_default_roi_json(self, doc_id=""):
        """The x-y extent of the geometry with the configured padding; [] when it has none."""
        doc = self._roi_doc("geometry", doc_id)
        try:
            return data(bounds=self._geometry_roi(doc) if doc else [])
        except geometry.WalkRefused as e:
            return failure(self._texts.say(e.key, **e.values), bounds=[])

    def _geometry_roi(self, doc, reads=None):
        box = self._shapes_2d(doc, self._resolver(doc, reads)).extent()
        return geometry.padded(box, self._gui().raster_padding)

    def films_default_roi_json(self, doc_id=""):
        """x: the padded extent of the layers' geometries; y: the stack with a half-space
        margin on either side."""
        doc = self._roi_doc("films", doc_id)
        if doc is None:
            return data(bounds=[])
        reads = self._lib.reads(doc)

        def resolve(key):
            try:
                return reads.body("geometry", key)
            except SessionError:      # not connected: the region without what it cannot read
                return None
        try:
            box = geometry.union([geometry.extent(r, resolve)
                                  for r in films.geometry_refs(doc.body)])
        except geometry.WalkRefused as e:
            return failure(self._texts.say(e.key, **e.values), bounds=[])
        x_range = geometry.padded(box, self._gui().raster_padding)[:2]
        margin = doc.view.get("films_halfspace_margin") or 0.15
        return data(bounds=films.region(doc.body, x_range, margin))

    # --- connection switch ---------------------------------------------------------------

    def set_connection(self, name):
        """Connects to another configured remote; the old connection and the open documents
        go only once the new connection stands."""
        cfg = self._config
        remote = cfg.remote(name) if cfg else None
        if remote is None:
            raise SessionError("err.unknown_remote", remote=name)
        db = Database()
        try:
            db.connect(remote)
        except DatabaseError:
            db.close()
            raise
        self._db.close()
        self._db, self._remote = db, remote
        self._ws.clear()
        self._listings.clear()
        self._unlisted = {}
        self._set_aside = {}
        self._set_connected_status()
        for kind in KINDS:
            self._relist(kind, connecting=True)

    # --- trees and deletion checks -------------------------------------------------------

    def set_filter(self, kind, query):
        self._kind(kind).filter = query

    def get_filter(self, kind):
        return self._kind(kind).filter

    def _listing(self, kind):
        """The kind's listing; a kind not listed yet (no connection at the connect) is
        listed now. Raises DatabaseError."""
        if self._listings.get(kind) is None:
            if kind in self._unlisted:
                # its listing failed: a refresh asks again, not every read of the tree
                return Listing()
            self._listings.set(kind, self._request(self._db.list_kind, kind))
        return self._listings.get(kind)

    def tree_flat(self, kind):
        """The kind's tree from its listing."""
        state = self._kind(kind)
        try:
            listing = self._listing(kind)
        except NotConnected:
            listing = Listing()
        tree = trees.tree_flat(listing, state.filter)
        self._nesting.save()
        return tree

    def list_keys_json(self, kind):
        self._kind(kind)
        return dumps(trees.ref_keys(self._listing(kind).objects))

    def is_delete_protected(self, key):
        """True for a template of new documents. Asked every frame while a tree entry's menu
        is open, so the listings answer when they hold the key."""
        if not key:
            return False
        obj = self._listings.find(key)
        if obj is None:
            obj = self._request(self._db.get, key)
        return obj is not None and trees.is_template(obj)

    def tag_delete_prep(self, kind, tag):
        self._kind(kind)
        return self._lib.tag_delete_prep(kind, tag)

    def delete_key(self, key):
        return self._lib.delete_key(key)

    def delete_tag(self, kind, tag):
        """The tag delete; what it kept because it got the tag after the confirmation
        becomes the status, which the program shows after the delete."""
        self._kind(kind)
        reply = self._lib.delete_tag(kind, tag)
        kept = json.loads(reply).get("kept_keys")
        if kept:
            self._status = ("say", "status.tag_kept", {"tag": tag, "keys": ", ".join(kept)})
        return reply

    # --- messages ------------------------------------------------------------------------

    def userize_message(self, raw):
        return userize(self._texts, raw, METHOD_NAMES)


# ---------------------------------------------------------------------------------------------
# hook wrapping


# Each language's out-of-memory answers, made before a call needs one: a call that ran out
# may leave memory short while it is answered.
_OUT_OF_MEMORY = {}


def _out_of_memory(texts):
    """{method name: (data reply, error)} in the current language."""
    answers = _OUT_OF_MEMORY.get(texts.language)
    if answers is None:
        answers = {}
        for name in METHOD_NAMES:
            text = clean(texts.say("err.out_of_memory", call=name))
            error = SessionError.__new__(SessionError)
            error.args, error.key, error.values = (text,), "err.out_of_memory", {"call": name}
            answers[name] = (failure(text), error)
        _OUT_OF_MEMORY[texts.language] = answers
    return answers


def _hooked(name, fn):
    @functools.wraps(fn)
    def method(self, *args):
        answers = _out_of_memory(self._texts)
        try:
            self._hooks.before(name, args)
            reply = fn(self, *args)
            return clean(reply) if isinstance(reply, str) and name not in CLEAN_REPLIES \
                else reply
        except SessionError as e:
            try:
                e.args = (clean(self._texts.say(e.key, **e.values)),)   # in the current language
            except MemoryError:
                pass                                 # worded in English then
            raise
        except MemoryError:
            pass
        # answered after the except block, which held the failed call's frames and memory
        reply, error = answers[name]
        if name in DATA_REPLIES:
            return reply
        raise error.with_traceback(None)
    return method


for _name in METHOD_NAMES:
    setattr(SessionApp, _name, _hooked(_name, getattr(SessionApp, _name)))
