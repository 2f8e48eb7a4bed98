"""The views of a films stack: the unrolled stack, slabs, cross-section and stack replies.

Reads the films body (films.py): "incident", "substrate", "layers" (coating groups
unrolled by "repeat"); the view's "films_mode", "films_halfspace_margin", "x0", "x1",
"y0", "y1". Writes "mode"; "layers_3d": a mesh; "coating_xz": "x", "z_edges" (ascending
from the substrate side), "band_keys", "band_rgba" (one per band between two edges),
"z_lo", "z_hi"; "coating_stack": "depths", "labels", "rgba" (from the incident side).
"""
import numpy as np

from .. import documents as d
from .. import films as films_mod
from ..errors import SessionError
from .numerics import HALFSPACE_ALPHA, MAX_FILMS_LAYERS, XZ_SAMPLES
from .mesh_view import Colours, MeshBuilder, box_piece


def unrolled(body):
    """[(material key, depth)] of the stack from the incident side, repeats unrolled."""
    out, stack = [], _stack(body)
    for i, rep, layers in stack:
        if len(out) + rep * len(layers) > MAX_FILMS_LAYERS:
            raise SessionError("data.films_layers", **_count_holder(stack, i),
                               count=sum(r * len(ls) for _, r, ls in stack),
                               limit=MAX_FILMS_LAYERS)
        out += layers * rep
    return out


def _count_holder(stack, last):
    """(path, value) of the member that makes the stack up to layer `last` too long: the
    repeat of the group that unrolls to the most layers, or the layer list itself."""
    groups = [(r * len(ls), i, r) for i, r, ls in stack if i <= last and r > 1]
    if not groups:
        return {"path": "layers", "value": sum(1 for i, _, _ in stack if i <= last)}
    _, i, rep = max(groups, key=lambda g: (g[0], -g[1]))
    return {"path": f"layers.{i}.repeat", "value": rep}


def _stack(body):
    """[(index, repeat, [(material key, depth)])] of the layers, a plain layer repeated
    once."""
    out = []
    for i, layer in enumerate(d.listed(body.get("layers"))):
        if not isinstance(layer, dict):
            continue
        if layer.get("type") == "coating_group":
            rep = layer.get("repeat")
            rep = rep if isinstance(rep, int) and not isinstance(rep, bool) and rep > 0 else 1
            coats = [c for c in d.listed(layer.get("coatings")) if isinstance(c, dict)]
            out.append((i, rep, [(d.ref_key(c.get("background_material")),
                                  max(0.0, d.finite_or(c.get("depth"), 0.0))) for c in coats]))
        elif layer.get("type") in films_mod.LAYER_TYPES:
            out.append((i, 1, [(d.ref_key(layer.get("background_material")),
                                max(0.0, d.finite_or(layer.get("depth"), 0.0)))]))
    return out


def films_plottable(body):
    return any(depth > 0 for _, _, layers in _stack(body) for _, depth in layers)


def films_mode(view):
    return view.get("films_mode") or "layers_3d"


def _bands(body, margin):
    """[(key, z_bottom, z_top)] from the substrate up: substrate, layers, incident."""
    layers = [(k, dep) for k, dep in unrolled(body) if dep > 0]
    top = sum(dep for _, dep in layers)
    bands = []
    if margin > 0:
        bands.append((d.ref_key(body.get("substrate")), -margin, 0.0))
    z = 0.0
    for key, dep in reversed(layers):
        bands.append((key, z, z + dep))
        z += dep
    if margin > 0:
        bands.append((d.ref_key(body.get("incident")), top, top + margin))
    return bands


def films_plot(body, view):
    mode = films_mode(view)
    if not films_plottable(body):
        raise SessionError("data.films_empty")
    margin = max(0.0, d.finite_or(view.get("films_halfspace_margin"), 0.15))
    # Every view of the stack gives a material the same colour: the colours are dealt from
    # the substrate up, half-spaces included, whatever the view lists first.
    colours = Colours()
    for key, _, _ in _bands(body, 1.0):
        colours.rgba(key)
    if mode == "coating_stack":
        stack = unrolled(body)
        return {"depths": [dep for _, dep in stack], "labels": [k or "?" for k, _ in stack],
                "rgba": [colours.rgba(k) for k, _ in stack]}
    bands = _bands(body, margin)
    x0 = d.finite_or(view.get("x0"), 0.0)
    x1 = d.finite_or(view.get("x1"), 1.0)
    if mode == "coating_xz":
        edges = [bands[0][1]] + [b[2] for b in bands]
        return {"x": np.linspace(x0, x1, XZ_SAMPLES).tolist(), "z_edges": edges,
                "band_keys": [b[0] or "?" for b in bands],
                "band_rgba": [colours.rgba(b[0], 0.9) for b in bands],
                "z_lo": edges[0], "z_hi": edges[-1]}
    if mode != "layers_3d":
        raise SessionError("data.films_mode", mode=mode)
    y0 = d.finite_or(view.get("y0"), 0.0)
    y1 = d.finite_or(view.get("y1"), 1.0)
    mesh = MeshBuilder()
    mesh.colours = colours
    halves = {0, len(bands) - 1} if margin > 0 else set()
    for i, (key, z_lo, z_hi) in enumerate(bands):
        alpha = HALFSPACE_ALPHA if i in halves else 1.0
        mesh.add(key or "?", colours.rgba(key, alpha),
                 [box_piece((x0, y0, z_lo), (x1, y1, z_hi))])
    return mesh.reply()
