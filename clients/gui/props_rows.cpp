// The rows and helpers that several property sections share.
#include "props_rows.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gui_json.h"
#include "ui_widgets.h"

namespace lumra_gui {



void FieldSend::all(const FieldList& fields) const {
  std::string sent;
  for (const auto& [path, value] : fields) sent += path + "|" + value + "|";
  app.with_field_gate(KindGeometry, App::edited_text_field(), sent, [this, &fields] {
    for (const auto& [path, value] : fields) {
      if (nest) app.set_geo_nest_field(path, value);
      else app.set_geo_field(path, value);
    }
  });
}

// A new row whose label cell stays empty; the value cell is current.
void value_cell() {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(1);
}

// Rows of add controls flow on to the next line where the cell is too narrow.
float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Keeps the next item on this line when `width` more pixels fit before the cell's edge.
void same_line_if_room(float width) {
  const float right = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
  if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right) ImGui::SameLine();
}

// A field as wide as the room left beside `reserve` pixels, or the whole room
// when that would leave it narrower than a short key.
float field_width(float reserve) {
  constexpr float kMinField = 100.0f;
  const float avail = ImGui::GetContentRegionAvail().x;
  return avail - reserve >= kMinField ? avail - reserve : avail;
}

// A collapsing header whose label shows whole in a tooltip when its frame cuts it.
bool header(const char* label) {
  const bool open = ImGui::CollapsingHeader(label);
  if (ImGui::IsItemHovered()) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const float text_x = ImGui::GetItemRectMin().x + ImGui::GetFontSize() + 3 * st.FramePadding.x;  // after the arrow
    const float end = std::min(ImGui::GetItemRectMax().x, ImGui::GetCurrentWindowRead()->ClipRect.Max.x);
    cut_text_tooltip(true, label, ImGui::FindRenderedTextEnd(label), end - text_x);
  }
  return open;
}

// A list entry whose label its list cuts shows whole in a tooltip (not while dragging).
void entry_tooltip(const char* label) {
  if (!ImGui::IsItemHovered() || ImGui::GetDragDropPayload()) return;
  const float end = std::min(ImGui::GetItemRectMax().x, ImGui::GetCurrentWindowRead()->ClipRect.Max.x);
  cut_text_tooltip(true, label, ImGui::FindRenderedTextEnd(label), end - ImGui::GetItemRectMin().x);
}

// The text of the last item (field `id`), drawn from the frame's padding and
// cut `trail` pixels before its right end, shows whole in a tooltip when its
// frame cuts it; not while it is typed into.
void cut_field_tooltip(ImGuiID id, const char* text, float trail) {
  if (ImGui::GetItemID() != id || ImGui::IsItemActive() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    return;
  const float start = ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x;
  const float end = std::min(ImGui::GetItemRectMax().x - trail, ImGui::GetCurrentWindowRead()->ClipRect.Max.x);
  cut_text_tooltip(true, text, nullptr, end - start);
}

void wrapped_colored(const ImVec4& color, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// Combo that reports only a pick of another entry.
bool choice(const char* id, int* idx, const char* const* items, int n) {
  const int before = *idx;
  ImGui::Combo(id, idx, items, n);
  return *idx != before;
}

bool choice(const char* id, int* idx, const std::vector<std::string>& items) {
  const int before = *idx;
  auto getter = [](void* data, int i, const char** out) {
    *out = (*static_cast<const std::vector<std::string>*>(data))[static_cast<size_t>(i)].c_str();
    return true;
  };
  ImGui::Combo(id, idx, getter, const_cast<std::vector<std::string>*>(&items), static_cast<int>(items.size()));
  return *idx != before;
}

bool differs(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

// A multi-line field on a text held whole, at most cap - 1 bytes, cut at a
// character boundary; true when the text changed.
bool text_multiline(const char* id, std::string& text, size_t cap, const ImVec2& size) {
  static std::vector<char> buf;
  buf.assign(cap, '\0');
  copy_utf8_cut(buf.data(), cap, text);
  if (!ImGui::InputTextMultiline(id, buf.data(), cap, size)) return false;
  text = buf.data();
  return true;
}

// The refused field is framed in the error colour while it is being typed
// into, and the refusal's message is shown right under it, also once it was
// left; with line_ends false the message waits for the last field of the
// line. The last item stays the field; returns changed.
bool typed(App& app, bool changed, bool line_ends) {
  FieldRefusal& r = app.field_refusal;
  ImGuiContext& g = *GImGui;
  const ImGuiID id = ImGui::GetItemID();
  const ImGuiWindow* w = g.CurrentWindow;
  const ImVec2 pos(g.LastItemData.Rect.Min.x - w->DC.CursorStartPos.x, g.LastItemData.Rect.Min.y - w->DC.CursorStartPos.y);
  if (r.field && id == r.field) {
    w->DrawList->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetColorU32(kErrorText),
                         ImGui::GetStyle().FrameRounding, 0, 2.0f);
    r.shown_at = id;
    r.shown_window = w->ID;
    r.shown_pos = pos;
  }
  // A field of several inputs has no id of its own once none of them is active.
  const bool under = id ? id == r.shown_at
                        : r.shown_window == w->ID && pos.x == r.shown_pos.x && pos.y == r.shown_pos.y;
  const bool current = !r.message.empty() && r.kind >= 0 && r.kind <= 2 && r.doc_id == app.shells[r.kind].doc_id;
  if (current && (under || r.due)) {
    r.due = !line_ends;
    if (line_ends) {
      const ImGuiLastItemData field = g.LastItemData;
      wrapped_colored(kErrorText, r.message);
      g.LastItemData = field;
      r.shown_frame = ImGui::GetFrameCount();
    }
  }
  return changed;
}

void touch(App& app, const char* kind) {
  app.with_gate([&app, kind] { app.mark_editor_dirty(kind); });
}

// The preview and pin requests of a reference field: a double-click pins.
void ref_requests(App& app, const char* kind, const char* key, bool clicked, bool dblclicked) {
  const std::string k = key;
  if (dblclicked) app.do_pin_ref(kind, k);
  else if (clicked) app.do_reveal_ref(kind, k);
}

// A read-only reference row whose button opens a picker.
void ref_row(App& app, const char* scope, const char* label, const char* id, char* buf, const char* button,
             const char* kind, const std::function<void()>& open_picker) {
  ImGui::PushID(scope);
  bool clicked = false, dbl = false;
  const bool pressed = draw_ref_picker_row(label, id, buf, 512, button, true, false, &clicked, &dbl);
  ImGui::PopID();
  if (pressed) open_picker();
  else ref_requests(app, kind, buf, clicked, dbl);
}

// ---------------------------------------------------------------- lists and structural actions

void add_material_row(App& app, const char* id, char* buf, size_t size, const char* button, int target) {
  same_line_if_room(100);
  ImGui::SetNextItemWidth(field_width(160));
  ImGui::InputText(id, buf, size);
  same_line_if_room(button_width(button));
  if (ImGui::Button(button)) app.open_material_ref_picker(target);
}

int draw_pick_list(const char* id, float height, const std::vector<std::string>& labels, int selected,
                   const char* dnd, int* from, int* to) {
  int clicked = -1;
  ImGui::BeginChild(id, ImVec2(-FLT_MIN, height), true);
  // Only the rows in view are submitted: a layout's list holds 10^5 shapes or more.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(labels.size()));
  while (clipper.Step()) {
    for (int idx = clipper.DisplayStart; idx < clipper.DisplayEnd; ++idx) {
      const size_t i = static_cast<size_t>(idx);
      ImGui::PushID(idx);
      if (ImGui::Selectable(labels[i].c_str(), idx == selected)) clicked = idx;
      entry_tooltip(labels[i].c_str());
      if (dnd) {
        if (ImGui::BeginDragDropSource()) {
          ImGui::SetDragDropPayload(dnd, &idx, sizeof idx);
          ImGui::TextUnformatted(labels[i].c_str());
          ImGui::EndDragDropSource();
        }
        if (ImGui::BeginDragDropTarget()) {
          if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(dnd)) {
            int dropped = 0;
            std::memcpy(&dropped, p->Data, sizeof dropped);
            if (dropped != idx) {
              *from = dropped;
              *to = idx;
            }
          }
          ImGui::EndDragDropTarget();
        }
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  return clicked;
}

void structure_action(App& app, int k, const std::function<void()>& call, const std::function<void()>& after) {
  app.with_gate([&] {
    app.push_shell_to_py(kKinds[k]);
    call();
    app.reload_payload_buf(kKinds[k]);
    after();
    app.mark_editor_dirty(kKinds[k]);
    app.request_doc_recompute(app.shells[k].doc_id, 0);
  });
}

}  // namespace lumra_gui
