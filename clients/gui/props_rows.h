// The rows and helpers that several property sections share: sends, rows,
// lists, text fields and the structural actions of geometries and films.
// All run on the UI thread inside a property window's table.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "ui_widgets.h"

namespace lumra_gui {

constexpr size_t kCallbackSourceBytes = 16384;
constexpr const char* kRefTooltip = "单击预览 / 双击固定（不切换属性页）";

using FieldList = std::vector<std::pair<std::string, std::string>>;

// Sends fields of the shape drawn (the nested one when nest) as one field edit,
// right after the widget that changed them; one setter call per field, in order.
struct FieldSend {
  App& app;
  bool nest;
  void operator()(const std::string& path, const std::string& value) const { all({{path, value}}); }
  void all(const FieldList& fields) const;
};

// A new row whose label cell stays empty; the value cell is current.
void value_cell();
// Rows of add controls flow on to the next line where the cell is too narrow.
float button_width(const char* label);
// Keeps the next item on this line when `width` more pixels fit before the cell's edge.
void same_line_if_room(float width);
// A field as wide as the room left beside `reserve` pixels, or the whole room
// when that would leave it narrower than a short key.
float field_width(float reserve);
// A collapsing header whose label shows whole in a tooltip when its frame cuts it.
bool header(const char* label);
// A list entry whose label its list cuts shows whole in a tooltip (not while dragging).
void entry_tooltip(const char* label);
// The text of the last item (field `id`), drawn from the frame's padding and
// cut `trail` pixels before its right end, shows whole in a tooltip when its
// frame cuts it; not while it is typed into.
void cut_field_tooltip(ImGuiID id, const char* text, float trail = 0.0f);
void wrapped_colored(const ImVec4& color, const std::string& text);
// Combo that reports only a pick of another entry.
bool choice(const char* id, int* idx, const char* const* items, int n);
bool choice(const char* id, int* idx, const std::vector<std::string>& items);

bool differs(float a, float b);
// A multi-line field on a text held whole, at most cap - 1 bytes, cut at a
// character boundary; true when the text changed.
bool text_multiline(const char* id, std::string& text, size_t cap, const ImVec2& size);
// The refused field is framed in the error colour while it is being typed
// into, and the refusal's message is shown right under it, also once it was
// left; with line_ends false the message waits for the last field of the
// line. The last item stays the field; returns changed.
bool typed(App& app, bool changed, bool line_ends = true);
void touch(App& app, const char* kind);
// The preview and pin requests of a reference field: a double-click pins.
void ref_requests(App& app, const char* kind, const char* key, bool clicked, bool dblclicked);
// A read-only reference row whose button opens a picker.
void ref_row(App& app, const char* scope, const char* label, const char* id, char* buf, const char* button,
             const char* kind, const std::function<void()>& open_picker);

// The material key field of an add row, then its picker button (opening target).
void add_material_row(App& app, const char* id, char* buf, size_t size, const char* button, int target);

// A bordered list of selectable labels; returns the clicked index or -1. With
// `dnd`, every entry is a drag source and a drop target of that payload, and a
// drop is reported in *from and *to. Clicks and drops are reported, not
// applied, so no refill runs under the loop.
int draw_pick_list(const char* id, float height, const std::vector<std::string>& labels, int selected,
                   const char* dnd = nullptr, int* from = nullptr, int* to = nullptr);

// One structural action on the document of kind index k: header, method,
// payload, then the rest (selection and refills), dirty mark and recompute.
void structure_action(App& app, int k, const std::function<void()>& call, const std::function<void()>& after);

}  // namespace lumra_gui
