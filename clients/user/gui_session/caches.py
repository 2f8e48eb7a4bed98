"""Every cache of the session: what it keys on and what ends it.

A value kept for later is kept with the stamps of all its inputs and checked against them at
every use (Memo.get): the stamps it was computed with must equal those of now, and where an
input is an object on the server, which only a read can stamp, `still(value)` reads it again
and compares. Nothing is let go by reference counts: an entry ends when its owner does, when
its stamps no longer match, or when a size bound drops the oldest. One rule per input: what a
memo's owner ends (the document's revision, the reply) is no stamp.

  Document memo (documents.Document.doc_memo through Document.memo, one Memo per document;
  emptied at each new revision of the body or the key and when the document is closed; a
  revision of the header alone and a save under the same key keep the entries of
  documents.BODY_DERIVED)
    payload_json          - (the text of children_text: the body's text and where each child's
                          text lies in it, for a collection; stored_text.py)
    payload_reply         - (payload_json as the program takes it: replies.clean of it)
    shapes_list           the referenced types (geometry.ShapesList: the reply's text, the
                          children it lists and where each label and type lies in the text)
    unheld                -
    child_refs            - (library: the keys the children of a geometry reference, whose
                          types ref_types holds)
    checks, references    - (library: the body's checks with every reference taken, and its
                          geometry or material references)
    plain_layout          - (geometry.PlainLayout of a layout of plain 2D shapes: its children,
                          those whose material is no reference, the count of each material key)
    validate_doc          listings version, language
    shapes_2d             still: (kind, payload JSON) of each geometry it read
    raster                - (the last raster made, editor_data.raster_view.Raster: what the
                          raster after the next edit starts from)
    change                - ((body, its changes.Change to this one or None) of each body of
                          Prior an entry taken was derived from, held while another entry
                          names it: Document.built_on finds it by the body itself)
    plot_nk_json, rasterization_json, geometry_mesh_json, films_plot_json
                          the view (the raster request), language; still: (kind, payload
                          JSON) of each object the view read; a reply that failed is not
                          kept (app.SessionApp._view_reply and _shapes_2d stamp the views)
    ("mesh", id(vertices), id(triangles))
                          the arrays of a mesh of the body (mesh_arrays.arrays): the two
                          lists themselves, held by the entry (an edit replaces them whole);
                          at most mesh_arrays.KEPT, the oldest dropped
  Prior (documents.Document.prior): shapes_2d, shapes_list, children_text, plain_layout and
    raster as last found, each with the body it was found for and the stamps of its other
    inputs, that the next edits build on for the children the new body still holds (the same
    objects), through Document.built_on alone: a value built from the children the Change's
    are, with the same stamps; ends: taken by the next one found, the document closed
  2D shapes' memo (editor_data.Shapes2D._ref_memo, kept as shapes_2d above; ends with it)
    ("mesh", ...)         the arrays of the meshes of referenced geometries whose shapes it
                          holds for the extent
  Reply memo (reads.Reads.reply_memo, one per reply; ends with the reply)
    ("mesh", ...)         the arrays of the meshes of referenced geometries the mesh view read
    and, in Reads itself: the objects, payloads and bodies read, and their stamps (kind,
    payload JSON), each read at most once
  Per call (ends with the call): the meshes' arrays of geometry.extent and shape_fields
    without a memo, the referenced bodies of a walk (walks.Walk), the pieces of a shape the
    mesh view places more than once
  Closure refusals (library.Library._over_frame): key -> the references its object held when
    its closure was over one reply; ends: another connection, F5, a save that changes them
  Stored references (library.Library._stored_refs): kind -> (the listing's entries, key ->
    references); ends: the entries replaced (another listing, an entry put or removed)
  Tree leaves (listings.Listing._leaves): key -> (entry, leaf); the next listing keeps a leaf
    whose entry has the same payload and tags; ends: the entry replaced or removed
  Labels' nesting verdicts (nesting_cache.NestingCache, one per session, and its file in the
    user's cache folder, read at the first label and written after a tree): the SHA-256 of a
    text of CACHED_FROM characters or more, with the bound and the scan's start -> whether
    it nests deeper; ends: the KEPT newest are written
  Children's places in the text last read (documents.Document.read_children): made by the
    open's cut and by a save, from the body's text and its spans; ends: read_as replaced
  Listings (listings.Listings.version): a new version at every listing and at clear
  Referenced types (documents.Document.ref_types): the form type of each referenced geometry,
    read at the open, a save and F5
  Numbers a float does not hold (json_values.Unheld.live): those not dropped, by identity,
    which lets the scan for them be skipped while there are none; not a cache of a value
"""


class Memo:
    """Values derived from one owner, each with the stamps of its inputs, in the order they
    were computed."""

    def __init__(self):
        self._held = {}

    def get(self, name, compute, stamps=(), still=None):
        """compute() as kept under `name` while `stamps` equal those it was computed with and
        `still(value)` holds when given; computed again (and kept) otherwise."""
        held = self._held.get(name)
        if held is None or held[0] != stamps or (still is not None and not still(held[1])):
            self._held.pop(name, None)              # the newest last
            held = self._held[name] = (stamps, compute())
        return held[1]

    def put(self, name, value, stamps=()):
        """Keeps `value` under `name` (the newest), in place of what was kept."""
        self._held.pop(name, None)
        self._held[name] = (stamps, value)

    def trim(self, group, bound):
        """Drops the oldest entries whose name is a tuple starting with `group` until at most
        `bound` are left."""
        names = [n for n in self._held if isinstance(n, tuple) and n[0] == group]
        for name in names[:max(0, len(names) - bound)]:
            del self._held[name]

    def clear(self):
        self._held.clear()

    def keep(self, names):
        """Drops every entry but those named in `names` (a tuple name by its first item)."""
        for name in [n for n in self._held
                     if (n[0] if isinstance(n, tuple) else n) not in names]:
            del self._held[name]

    def values(self, names):
        """{name: value} of the entries named in `names` that are kept."""
        return {n: self._held[n][1] for n in names if n in self._held}

    def entries(self, names):
        """{name: (stamps, value)} of the entries named in `names` that are kept."""
        return {n: self._held[n] for n in names if n in self._held}

    def listing(self):
        """[(name, stamps)] of what is kept, oldest first."""
        return [(name, held[0]) for name, held in self._held.items()]
