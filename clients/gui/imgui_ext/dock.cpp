// Docking layer over Dear ImGui 1.86.
//
// Index
// - [SECTION] State
// - [SECTION] Lookup and tree helpers
// - [SECTION] Layout
// - [SECTION] Per-frame upkeep
// - [SECTION] Dock space: host window, splitters, tab strips
// - [SECTION] Dock builder
// - [SECTION] Dockable windows
// - [SECTION] Settings handler
// - [SECTION] Purge of saved placements
// - [SECTION] Initialize / Shutdown
//
// Rendering: every dock space has one host window at the back of the display order, covering
// the work area. It draws the tab strip of each leaf and the splitters in the gaps between
// nodes. The selected window of a leaf is an ordinary ImGui window placed over the leaf below
// its tab strip; the other windows of the leaf begin no ImGui window at all. Tabs are drawn from
// the windows submitted in the previous frame, so a new window's tab shows from its second frame.
// A docked window paints no background: the frame's clear gives its colour (the leaves tile the
// work area), and a software renderer would blend every pixel of it again each frame. Its
// border is drawn as ImGui draws it, and docked windows stay behind every other window, which
// would otherwise show through them.

#define IMGUI_DEFINE_MATH_OPERATORS
#include "dock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cut_text.h"
#include "drawn_items.h"

namespace lumra_gui::dock {

//-----------------------------------------------------------------------------
// [SECTION] State
//-----------------------------------------------------------------------------

namespace {

constexpr const char* kSettingsTypeName = "LumraDock";
// The last character of a title that marks an unsaved document, as Dear ImGui marks one.
constexpr char kUnsavedMark = '*';
// Titles wider together than their strip are drawn down to this share of the
// font size before any is cut (English titles at the default panel widths).
constexpr float kMinTitleScale = 0.75f;

struct Node : DockNode {
  DockNodeFlags Flags = 0;
};

// ImVector's copy in ImGui 1.86 calls memcpy even from the null buffer of an
// empty vector, which is undefined: an empty source only clears.
void CopyIds(ImVector<ImGuiID>& dst, const ImVector<ImGuiID>& src) {
  if (src.empty()) dst.clear();
  else dst = src;
}

// What the layer knows of one window, docked or not.
struct Window {
  ImGuiID ID = 0;
  std::string Name;             // from "###" on, or the whole name: what the ini file stores
  std::string Title;            // title of the last Begin (label shown on the tab)
  ImGuiID DockId = 0;           // placement: node the window goes into (0: undocked)
  ImGuiID MemberOf = 0;         // leaf whose Windows list holds it now
  int LastFrameSubmitted = -1;  // frame count of the last Begin
  bool HasCloseButton = false;
  bool WantClose = false;       // close button pressed: the next Begin clears *p_open
  bool WantFocus = false;       // tab clicked: the next Begin focuses the window
  ImRect TabRect;               // as drawn in the last tab strip
  ImGuiID TabItemId = 0;
  int TabFrame = -1;            // frame of TabRect
};

struct SpaceHost {
  ImVec2 Pos, Size;             // work area of the last DockSpaceOverViewport
  ImGuiID HostWindowId = 0;
};

struct NextDock {
  bool Set = false;
  ImGuiID NodeId = 0;
  ImGuiCond Cond = 0;
};

struct StackEntry {
  ImGuiID WindowId = 0;
  bool BeganImGui = false;      // End must call ImGui::End
};

// Settings as read from the ini, applied all at once after reading.
struct LoadedNode {
  ImGuiID ID = 0, Parent = 0, Selected = 0;
  ImGuiAxis Axis = ImGuiAxis_None;
  float Ratio = 0.5f;
  bool Central = false;
  DockNodeFlags Flags = 0;
};
struct LoadedWindow {
  ImGuiID Node = 0;
  std::string Name;
};
struct Loaded {
  bool Seen = false;
  std::vector<LoadedNode> Nodes;
  std::vector<LoadedWindow> Windows;
};

struct Context {
  std::unordered_map<ImGuiID, std::unique_ptr<Node>> Nodes;
  std::unordered_map<ImGuiID, Window> Windows;
  std::unordered_map<ImGuiID, SpaceHost> Spaces;
  std::vector<StackEntry> Stack;
  NextDock Next;
  Loaded Staging;
  int FrameSeen = -1;
  ImGuiID FocusBeforeHost = 0;  // focused window to give back after a click on a host
  float DragOffset = 0.0f;      // splitter grab point relative to the border
  ImGuiID HookId = 0;
};

Context* ContextOf(ImGuiContext* ctx) {
  if (!ctx) return nullptr;
  const ImGuiID hash = ImHashStr(kSettingsTypeName);
  for (ImGuiSettingsHandler& h : ctx->SettingsHandlers)
    if (h.TypeHash == hash) return static_cast<Context*>(h.UserData);
  return nullptr;
}

Context& Ctx() {
  Context* c = ContextOf(GImGui);
  IM_ASSERT(c && "dock::Initialize() was not called for this ImGui context");
  return *c;
}

//-----------------------------------------------------------------------------
// [SECTION] Lookup and tree helpers
//-----------------------------------------------------------------------------

Node* FindNode(Context& c, ImGuiID id) {
  auto it = c.Nodes.find(id);
  return it == c.Nodes.end() ? nullptr : it->second.get();
}

Node* AsNode(DockNode* n) { return static_cast<Node*>(n); }

Node* RootOf(Node* n) {
  while (n && n->ParentNode) n = AsNode(n->ParentNode);
  return n;
}

// The identifier part of a title: from "###" on, or the whole title.
const char* IdentifierStart(const char* name) {
  const char* p = std::strstr(name, "###");
  return p ? p : name;
}

// The identifier without its "###" marker, as a prefix is matched against.
const char* BareIdentifier(const char* stored) {
  return std::strncmp(stored, "###", 3) == 0 ? stored + 3 : stored;
}

Window& FindOrCreateWindow(Context& c, const char* name) {
  const ImGuiID id = ImHashStr(name);
  Window& w = c.Windows[id];
  if (w.ID == 0) {
    w.ID = id;
    w.Name = IdentifierStart(name);
  }
  return w;
}

Window* FindWindow(Context& c, ImGuiID id) {
  auto it = c.Windows.find(id);
  return it == c.Windows.end() ? nullptr : &it->second;
}

// Submitted in this frame or the previous one.
bool IsAlive(const Window& w) { return w.LastFrameSubmitted >= 0 && w.LastFrameSubmitted >= ImGui::GetFrameCount() - 1; }

// Parent first, the first child's subtree before the second's; no recursion, as a layout file
// may hold very deep trees.
void CollectSubtree(Node* n, std::vector<Node*>& out) {
  std::vector<Node*> todo;
  if (n) todo.push_back(n);
  while (!todo.empty()) {
    Node* m = todo.back();
    todo.pop_back();
    out.push_back(m);
    if (m->ChildNodes[1]) todo.push_back(AsNode(m->ChildNodes[1]));
    if (m->ChildNodes[0]) todo.push_back(AsNode(m->ChildNodes[0]));
  }
}

Node* FindCentralLeaf(Node* n) {
  if (!n) return nullptr;
  if (n->IsLeafNode()) return n->IsCentral ? n : nullptr;
  if (Node* r = FindCentralLeaf(AsNode(n->ChildNodes[0]))) return r;
  return FindCentralLeaf(AsNode(n->ChildNodes[1]));
}

Node* FirstLeaf(Node* n) {
  while (n && n->IsSplitNode()) n = AsNode(n->ChildNodes[0]);
  return n;
}

// The leaf a window docked into n goes into.
Node* ResolveLeaf(Node* n) {
  if (!n || n->IsLeafNode()) return n;
  if (Node* central = FindCentralLeaf(n)) return central;
  return FirstLeaf(n);
}

void UpdateCentralPointer(Node* root) {
  if (root) root->CentralNode = FindCentralLeaf(root);
}

ImGuiID GenNodeId(Context& c, ImGuiID seed) {
  for (int n = 0;; ++n) {
    const ImGuiID id = ImHashData(&n, sizeof(n), seed);
    if (id != 0 && !FindNode(c, id)) return id;
  }
}

void RemoveFromMembers(Context& c, Window& w) {
  if (w.MemberOf == 0) return;
  if (Node* n = FindNode(c, w.MemberOf)) {
    int idx = 0;
    while (idx < n->Windows.Size && n->Windows[idx] != w.ID) ++idx;
    if (idx < n->Windows.Size) n->Windows.erase(n->Windows.Data + idx);
    if (n->SelectedTabId == w.ID) {
      // The neighbour that takes the closed tab's place.
      n->SelectedTabId = n->Windows.empty() ? 0 : n->Windows[ImMin(idx, n->Windows.Size - 1)];
    }
  }
  w.MemberOf = 0;
}

// Windows placed in `from` are placed in `to` instead (0: undocked).
void MovePlacements(Context& c, ImGuiID from, ImGuiID to) {
  for (auto& [id, w] : c.Windows) {
    if (w.DockId == from) w.DockId = to;
    if (w.MemberOf == from) w.MemberOf = to;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Layout
//-----------------------------------------------------------------------------

// Smallest size of a subtree along an axis.
float MinSize(const DockNode* n, int axis) {
  if (n->IsLeafNode()) return kMinNodeSize;
  const float a = MinSize(n->ChildNodes[0], axis), b = MinSize(n->ChildNodes[1], axis);
  return n->SplitAxis == axis ? a + b : ImMax(a, b);
}

// Size of the first child along the split axis: the ratio's share rounded to whole pixels,
// kept within the children's minimum sizes when the parent is large enough for both.
float FirstChildSize(const DockNode* n, float total) {
  float s0 = ImFloor(total * n->SplitRatio + 0.5f);
  const float m0 = MinSize(n->ChildNodes[0], n->SplitAxis);
  const float m1 = MinSize(n->ChildNodes[1], n->SplitAxis);
  if (m0 + m1 <= total) s0 = ImClamp(s0, m0, total - m1);
  return ImClamp(s0, 0.0f, total);
}

void LayoutNode(DockNode* n, ImVec2 pos, ImVec2 size) {
  n->Pos = pos;
  n->Size = size;
  if (n->IsLeafNode()) return;
  const int ax = n->SplitAxis;
  const float s0 = FirstChildSize(n, size[ax]);
  ImVec2 size0 = size, pos1 = pos, size1 = size;
  size0[ax] = s0;
  pos1[ax] = pos[ax] + s0;
  size1[ax] = size[ax] - s0;
  LayoutNode(n->ChildNodes[0], pos, size0);
  LayoutNode(n->ChildNodes[1], pos1, size1);
}

// The leaf's rectangle less half a splitter on every edge that borders another node.
ImRect LeafInnerRect(const DockNode* leaf, const DockNode* root) {
  const float half = kSplitterSize * 0.5f;
  ImRect r(leaf->Pos, leaf->Pos + leaf->Size);
  const ImRect outer(root->Pos, root->Pos + root->Size);
  if (r.Min.x > outer.Min.x + 0.5f) r.Min.x += half;
  if (r.Min.y > outer.Min.y + 0.5f) r.Min.y += half;
  if (r.Max.x < outer.Max.x - 0.5f) r.Max.x -= half;
  if (r.Max.y < outer.Max.y - 0.5f) r.Max.y -= half;
  return r;
}

float TabRowHeight() { return ImGui::GetFrameHeight(); }

ImRect LeafContentRect(const DockNode* leaf) {
  ImRect r = LeafInnerRect(leaf, RootOf(AsNode(const_cast<DockNode*>(leaf))));
  r.Min.y = ImMin(r.Min.y + TabRowHeight(), r.Max.y - 1.0f);
  r.Max.x = ImMax(r.Max.x, r.Min.x + 1.0f);
  return r;
}

//-----------------------------------------------------------------------------
// [SECTION] Per-frame upkeep
//-----------------------------------------------------------------------------

// Once per frame, at the first call into the layer: windows not submitted in the previous
// frame leave their leaf (their placement stays), and a leaf whose selected window is gone
// selects a neighbour.
void NewFrameUpkeep(Context& c) {
  const int frame = ImGui::GetFrameCount();
  if (c.FrameSeen == frame) return;
  c.FrameSeen = frame;
  c.Next = NextDock{};
  c.Stack.clear();
  for (auto& [id, node] : c.Nodes) {
    if (!node->IsLeafNode()) continue;
    int selected_at = -1;
    for (int i = 0; i < node->Windows.Size;) {
      Window* w = FindWindow(c, node->Windows[i]);
      if (w && IsAlive(*w)) {
        ++i;
        continue;
      }
      if (node->Windows[i] == node->SelectedTabId) selected_at = i;
      if (w && w->MemberOf == node->ID) w->MemberOf = 0;
      node->Windows.erase(node->Windows.Data + i);
    }
    // Also a selection read from the ini whose window did not turn up in the last frame.
    if (!node->Windows.empty() && !node->Windows.contains(node->SelectedTabId))
      node->SelectedTabId = node->Windows[selected_at < 0 ? 0 : ImMin(selected_at, node->Windows.Size - 1)];
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Dock space: host window, splitters, tab strips
//-----------------------------------------------------------------------------

void DrawSplitters(Context& c, DockNode* n) {
  if (n->IsLeafNode()) return;
  const int ax = n->SplitAxis;
  const float half = kSplitterSize * 0.5f;
  const float border = n->ChildNodes[1]->Pos[ax];
  ImVec2 min = n->Pos, max = n->Pos + n->Size;
  min[ax] = border - half;
  max[ax] = border + half;

  ImGui::PushID(static_cast<int>(n->ID));
  ImGui::SetCursorScreenPos(min);
  ImGui::InvisibleButton("##split", ImMax(max - min, ImVec2(1.0f, 1.0f)));
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  if (ImGui::IsItemActivated()) c.DragOffset = ImGui::GetIO().MousePos[ax] - border;
  if (active) {
    const float total = n->Size[ax];
    float s0 = ImGui::GetIO().MousePos[ax] - c.DragOffset - n->Pos[ax];
    const float m0 = MinSize(n->ChildNodes[0], ax), m1 = MinSize(n->ChildNodes[1], ax);
    if (m0 + m1 <= total) s0 = ImClamp(s0, m0, total - m1);
    const float ratio = total > 0.0f ? ImClamp(s0 / total, 0.0f, 1.0f) : n->SplitRatio;
    if (ratio != n->SplitRatio) {
      n->SplitRatio = ratio;
      LayoutNode(n, n->Pos, n->Size);
      ImGui::MarkIniSettingsDirty();
    }
  }
  if (hovered || active) {
    ImGui::SetMouseCursor(ax == ImGuiAxis_X ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    ImGui::GetWindowDrawList()->AddRectFilled(
        min, max, ImGui::GetColorU32(active ? ImGuiCol_SeparatorActive : ImGuiCol_SeparatorHovered));
  }
  ImGui::PopID();
  DrawSplitters(c, n->ChildNodes[0]);
  DrawSplitters(c, n->ChildNodes[1]);
}

void DrawCloseCross(ImDrawList* dl, const ImRect& r, bool hovered) {
  const ImVec2 c = r.GetCenter();
  if (hovered) dl->AddCircleFilled(c, r.GetWidth() * 0.4f, ImGui::GetColorU32(ImGuiCol_ButtonHovered));
  const float e = r.GetWidth() * 0.2f;
  const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
  dl->AddLine(c + ImVec2(-e, -e), c + ImVec2(e, e), col);
  dl->AddLine(c + ImVec2(e, -e), c + ImVec2(-e, e), col);
}

void DrawTabStrip(Context& c, Node* leaf, const DockNode* root) {
  if (leaf->Windows.empty()) return;
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImRect inner = LeafInnerRect(leaf, root);
  const float h = TabRowHeight();
  const float avail = ImMax(inner.GetWidth(), 1.0f);

  std::vector<float> texts, widths;
  float text_total = 0.0f, fixed_total = 0.0f;
  for (ImGuiID id : leaf->Windows) {
    const Window* w = FindWindow(c, id);
    const char* title = w ? w->Title.c_str() : "";
    texts.push_back(ImGui::CalcTextSize(title, ImGui::FindRenderedTextEnd(title)).x);
    text_total += texts.back();
    fixed_total += style.FramePadding.x * 2.0f + (w && w->HasCloseButton ? h : 0.0f);
  }
  const float scale = text_total + fixed_total > avail && text_total > 0.0f
                          ? ImClamp((avail - fixed_total) / text_total, kMinTitleScale, 1.0f)
                          : 1.0f;
  float total = 0.0f;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Window* w = FindWindow(c, leaf->Windows[static_cast<int>(i)]);
    widths.push_back(ImCeil(texts[i] * scale) + style.FramePadding.x * 2.0f +
                     (w && w->HasCloseButton ? h : 0.0f));
    total += widths.back();
  }
  if (total > avail)
    for (float& wdt : widths) wdt = ImMax(1.0f, ImFloor(wdt * avail / total));

  const bool node_focused = g.NavWindow && g.NavWindow->RootWindow && g.NavWindow->RootWindow->ID == leaf->SelectedTabId;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::PushID(static_cast<int>(leaf->ID));
  float x = inner.Min.x;
  // Copy: a close click edits leaf->Windows.
  ImVector<ImGuiID> ids;
  CopyIds(ids, leaf->Windows);
  for (int i = 0; i < ids.Size; ++i) {
    Window* w = FindWindow(c, ids[i]);
    if (!w) continue;
    const ImRect tab(ImVec2(x, inner.Min.y), ImVec2(ImMin(x + widths[i], inner.Max.x), inner.Min.y + h));
    x += widths[i];
    if (tab.GetWidth() < 1.0f) continue;
    ImRect label = tab, close;
    if (w->HasCloseButton && tab.GetWidth() > h) {
      close = ImRect(ImVec2(tab.Max.x - h, tab.Min.y), tab.Max);
      label.Max.x = close.Min.x;
    }
    ImGui::PushID(static_cast<int>(w->ID));
    ImGui::SetCursorScreenPos(label.Min);
    const bool pressed = ImGui::InvisibleButton("##tab", label.GetSize(), ImGuiButtonFlags_PressedOnClick);
    lumra_gui::note_item();
    const bool hovered = ImGui::IsItemHovered();
    w->TabItemId = ImGui::GetItemID();
    w->TabRect = tab;
    w->TabFrame = ImGui::GetFrameCount();
    bool close_hovered = false, close_pressed = false;
    if (close.GetWidth() > 0.0f) {
      ImGui::SetCursorScreenPos(close.Min);
      close_pressed = ImGui::InvisibleButton("##close", close.GetSize());
      close_hovered = ImGui::IsItemHovered();
    }
    ImGui::PopID();

    if (pressed) {
      if (leaf->SelectedTabId != w->ID) ImGui::MarkIniSettingsDirty();
      leaf->SelectedTabId = w->ID;
      w->WantFocus = true;
    }
    const bool selected = leaf->SelectedTabId == w->ID;
    const ImGuiCol col = selected ? (node_focused ? ImGuiCol_TabActive : ImGuiCol_TabUnfocusedActive)
                                  : (hovered || close_hovered ? ImGuiCol_TabHovered
                                                              : (node_focused ? ImGuiCol_Tab : ImGuiCol_TabUnfocused));
    dl->AddRectFilled(tab.Min, tab.Max - ImVec2(1.0f, 0.0f), ImGui::GetColorU32(col), style.TabRounding,
                      ImDrawFlags_RoundCornersTop);
    const char* title = w->Title.c_str();
    const char* title_end = ImGui::FindRenderedTextEnd(title);
    const ImVec2 text_min = label.Min + ImVec2(style.FramePadding.x, 0.0f);
    const float font_scale = ImGui::GetCurrentWindow()->FontWindowScale;
    ImGui::SetWindowFontScale(font_scale * scale);
    const bool cut = ImGui::CalcTextSize(title, title_end).x > label.Max.x - text_min.x;
    if (cut && title_end > title && title_end[-1] == kUnsavedMark) {
      // A cut title keeps its unsaved mark in view at the tab's end.
      ImRect text = label;
      text.Max.x = ImMax(text_min.x, label.Max.x - ImGui::CalcTextSize(&kUnsavedMark, &kUnsavedMark + 1).x);
      ImGui::RenderTextClipped(text_min, text.Max, title, title_end - 1, nullptr, ImVec2(0.0f, 0.5f), &text);
      ImGui::RenderTextClipped(ImVec2(text.Max.x, label.Min.y), label.Max, &kUnsavedMark, &kUnsavedMark + 1,
                               nullptr, ImVec2(0.0f, 0.5f), &label);
    } else {
      ImGui::RenderTextClipped(text_min, label.Max, title, title_end, nullptr, ImVec2(0.0f, 0.5f), &label);
    }
    ImGui::SetWindowFontScale(font_scale);
    // A tab too narrow for its title (drawn at `scale`) shows the whole title when hovered.
    cut_text_tooltip(hovered, title, title_end, (label.GetWidth() - style.FramePadding.x) / scale);
    if (close.GetWidth() > 0.0f) DrawCloseCross(dl, close, close_hovered);

    if (close_pressed) {
      w->WantClose = true;
      RemoveFromMembers(c, *w);
      ImGui::MarkIniSettingsDirty();
    }
  }
  ImGui::PopID();
}

void DrawTabStrips(Context& c, DockNode* n, const DockNode* root) {
  if (n->IsLeafNode()) {
    DrawTabStrip(c, AsNode(n), root);
    return;
  }
  DrawTabStrips(c, n->ChildNodes[0], root);
  DrawTabStrips(c, n->ChildNodes[1], root);
}

ImGuiWindow* HostWindowOf(Context& c, Node* node) {
  Node* root = RootOf(node);
  if (!root) return nullptr;
  auto it = c.Spaces.find(root->ID);
  return it == c.Spaces.end() ? nullptr : ImGui::FindWindowByID(it->second.HostWindowId);
}

// A click on the host (a tab, a splitter, an empty node) focuses it; the focus goes back to the
// window that had it (a clicked tab's window takes it in its Begin).
void RestoreFocusFromHost(Context& c, ImGuiID host_id) {
  ImGuiContext& g = *GImGui;
  if (!g.NavWindow) return;
  if (g.NavWindow->ID != host_id) {
    c.FocusBeforeHost = g.NavWindow->ID;
    return;
  }
  if (g.ActiveId != 0 && g.ActiveIdWindow == g.NavWindow) return;  // a splitter drag or tab press goes on
  ImGuiWindow* prev = ImGui::FindWindowByID(c.FocusBeforeHost);
  if (prev && prev->WasActive) ImGui::FocusWindow(prev);
}

}  // namespace

ImGuiID DockSpaceOverViewport(ImGuiID id, const ImGuiViewport* viewport) {
  Context& c = Ctx();
  NewFrameUpkeep(c);
  if (!viewport) viewport = ImGui::GetMainViewport();

  SpaceHost& space = c.Spaces[id];
  space.Pos = viewport->WorkPos;
  space.Size = viewport->WorkSize;
  Node* root = FindNode(c, id);
  if (!root) {
    DockBuilderAddNode(id, DockNodeFlags_DockSpace);
    root = FindNode(c, id);
  }
  if (!root->IsRootNode()) return id;
  LayoutNode(root, space.Pos, space.Size);

  char host_name[40];
  std::snprintf(host_name, sizeof(host_name), "##LumraDockHost_%08X", id);
  space.HostWindowId = ImHashStr(host_name);

  RestoreFocusFromHost(c, space.HostWindowId);

  const ImGuiWindowFlags host_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;
  ImGui::SetNextWindowPos(space.Pos);
  ImGui::SetNextWindowSize(space.Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(host_name, nullptr, host_flags);
  ImGui::PopStyleVar(3);
  ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
  DrawSplitters(c, root);
  DrawTabStrips(c, root, root);
  ImGui::End();
  RestoreFocusFromHost(c, space.HostWindowId);
  return id;
}

//-----------------------------------------------------------------------------
// [SECTION] Dock builder
//-----------------------------------------------------------------------------

void DockBuilderRemoveNode(ImGuiID node_id) {
  Context& c = Ctx();
  Node* node = FindNode(c, node_id);
  if (!node) return;
  std::vector<Node*> doomed;
  CollectSubtree(node, doomed);
  for (Node* n : doomed) {
    for (auto& [id, w] : c.Windows) {
      if (w.DockId == n->ID) w.DockId = 0;
      if (w.MemberOf == n->ID) w.MemberOf = 0;
    }
  }
  Node* parent = AsNode(node->ParentNode);
  Node* root = nullptr;
  if (parent) {
    // The sibling takes the parent's place: the parent gets its content and the sibling goes.
    Node* sibling = AsNode(parent->ChildNodes[0] == node ? parent->ChildNodes[1] : parent->ChildNodes[0]);
    parent->ChildNodes[0] = sibling->ChildNodes[0];
    parent->ChildNodes[1] = sibling->ChildNodes[1];
    for (DockNode* child : parent->ChildNodes)
      if (child) child->ParentNode = parent;
    parent->SplitAxis = sibling->SplitAxis;
    parent->SplitRatio = sibling->SplitRatio;
    parent->IsCentral = sibling->IsCentral;
    CopyIds(parent->Windows, sibling->Windows);
    parent->SelectedTabId = sibling->SelectedTabId;
    MovePlacements(c, sibling->ID, parent->ID);
    c.Nodes.erase(sibling->ID);
    root = RootOf(parent);
  }
  for (Node* n : doomed) c.Nodes.erase(n->ID);
  if (root) {
    UpdateCentralPointer(root);
    LayoutNode(root, root->Pos, root->Size);
  }
  ImGui::MarkIniSettingsDirty();
}

ImGuiID DockBuilderAddNode(ImGuiID node_id, DockNodeFlags flags) {
  Context& c = Ctx();
  if (node_id == 0) node_id = GenNodeId(c, 0);
  if (FindNode(c, node_id)) DockBuilderRemoveNode(node_id);
  auto node = std::make_unique<Node>();
  node->ID = node_id;
  node->Flags = flags;
  if (flags & DockNodeFlags_DockSpace) {
    node->IsCentral = true;
    node->CentralNode = node.get();
    // Rebuilt in the middle of a frame: keep the dock space's rectangle, so windows begun
    // later in this frame are placed right.
    auto it = c.Spaces.find(node_id);
    if (it != c.Spaces.end()) {
      node->Pos = it->second.Pos;
      node->Size = it->second.Size;
    }
  }
  c.Nodes[node_id] = std::move(node);
  ImGui::MarkIniSettingsDirty();
  return node_id;
}

void DockBuilderSetNodeSize(ImGuiID node_id, ImVec2 size) {
  Context& c = Ctx();
  if (Node* n = FindNode(c, node_id)) {
    n->Size = size;
    LayoutNode(n, n->Pos, n->Size);
  }
}

ImGuiID DockBuilderSplitNode(ImGuiID node_id, ImGuiDir split_dir, float size_ratio_for_node_at_dir,
                             ImGuiID* out_id_at_dir, ImGuiID* out_id_at_opposite_dir) {
  Context& c = Ctx();
  Node* node = FindNode(c, node_id);
  if (!node || !node->IsLeafNode() || split_dir == ImGuiDir_None) return 0;
  const int at_dir = (split_dir == ImGuiDir_Left || split_dir == ImGuiDir_Up) ? 0 : 1;
  const float ratio = ImClamp(size_ratio_for_node_at_dir, 0.0f, 1.0f);

  Node* children[2];
  for (int i = 0; i < 2; ++i) {
    auto child = std::make_unique<Node>();
    child->ID = GenNodeId(c, node_id);
    child->ParentNode = node;
    children[i] = child.get();
    c.Nodes[child->ID] = std::move(child);
  }
  Node* heir = children[1 - at_dir];
  CopyIds(heir->Windows, node->Windows);
  heir->SelectedTabId = node->SelectedTabId;
  heir->IsCentral = node->IsCentral;
  MovePlacements(c, node_id, heir->ID);

  node->ChildNodes[0] = children[0];
  node->ChildNodes[1] = children[1];
  node->SplitAxis = (split_dir == ImGuiDir_Left || split_dir == ImGuiDir_Right) ? ImGuiAxis_X : ImGuiAxis_Y;
  node->SplitRatio = at_dir == 0 ? ratio : 1.0f - ratio;
  node->IsCentral = false;
  node->Windows.clear();
  node->SelectedTabId = 0;
  Node* root = RootOf(node);
  UpdateCentralPointer(root);
  LayoutNode(node, node->Pos, node->Size);
  ImGui::MarkIniSettingsDirty();

  if (out_id_at_dir) *out_id_at_dir = children[at_dir]->ID;
  if (out_id_at_opposite_dir) *out_id_at_opposite_dir = heir->ID;
  return children[at_dir]->ID;
}

void DockBuilderDockWindow(const char* window_name, ImGuiID node_id) {
  Context& c = Ctx();
  Window& w = FindOrCreateWindow(c, window_name);
  w.DockId = node_id;
  if (w.MemberOf != 0 && w.MemberOf != node_id) RemoveFromMembers(c, w);
  ImGui::MarkIniSettingsDirty();
}

void DockBuilderFinish(ImGuiID node_id) {
  Context& c = Ctx();
  if (Node* n = FindNode(c, node_id)) {
    Node* root = RootOf(n);
    UpdateCentralPointer(root);
    LayoutNode(root, root->Pos, root->Size);
  }
  ImGui::MarkIniSettingsDirty();
}

DockNode* DockBuilderGetNode(ImGuiID node_id) { return FindNode(Ctx(), node_id); }

DockNode* DockBuilderGetCentralNode(ImGuiID node_id) {
  Node* root = RootOf(FindNode(Ctx(), node_id));
  return root ? root->CentralNode : nullptr;
}

//-----------------------------------------------------------------------------
// [SECTION] Dockable windows
//-----------------------------------------------------------------------------

namespace {

bool CondHolds(const Window& w, ImGuiCond cond) {
  const int frame = ImGui::GetFrameCount();
  switch (cond) {
    case ImGuiCond_Appearing: return w.LastFrameSubmitted < frame - 1;
    case ImGuiCond_FirstUseEver: return w.DockId == 0 && w.LastFrameSubmitted < 0;
    case ImGuiCond_Once: return w.LastFrameSubmitted < 0;
    default: return true;
  }
}

}  // namespace

void SetNextWindowDockID(ImGuiID node_id, ImGuiCond cond) {
  Context& c = Ctx();
  NewFrameUpkeep(c);
  c.Next.Set = true;
  c.Next.NodeId = node_id;
  c.Next.Cond = cond == 0 ? ImGuiCond_Always : cond;
}

bool Begin(const char* name, bool* p_open, ImGuiWindowFlags flags) {
  Context& c = Ctx();
  NewFrameUpkeep(c);
  ImGuiContext& g = *GImGui;
  const int frame = ImGui::GetFrameCount();
  Window& w = FindOrCreateWindow(c, name);
  w.Title = name;
  w.HasCloseButton = p_open != nullptr;
  if (c.Next.Set) {
    if (CondHolds(w, c.Next.Cond) && w.DockId != c.Next.NodeId) {
      w.DockId = c.Next.NodeId;
      ImGui::MarkIniSettingsDirty();
    }
    c.Next = NextDock{};
  }

  Node* leaf = ResolveLeaf(FindNode(c, w.DockId));
  if (leaf && leaf->ID != w.DockId) w.DockId = leaf->ID;
  if (!leaf) {
    RemoveFromMembers(c, w);
    w.WantClose = w.WantFocus = false;
    w.LastFrameSubmitted = frame;
    c.Stack.push_back({w.ID, true});
    return ImGui::Begin(name, p_open, flags);
  }

  if (w.WantClose) {
    // The tab's close button was pressed while drawing the tab strip.
    w.WantClose = false;
    if (p_open) *p_open = false;
    c.Stack.push_back({w.ID, false});
    return false;
  }
  if (w.MemberOf != leaf->ID) {
    RemoveFromMembers(c, w);
    leaf->Windows.push_back(w.ID);
    w.MemberOf = leaf->ID;
  }
  if (!leaf->Windows.contains(leaf->SelectedTabId)) {
    // Take the selection from a window that is gone; a selection read from the ini waits for
    // its window in the first frame it can turn up in.
    const Window* sel = FindWindow(c, leaf->SelectedTabId);
    if (!sel || (sel->LastFrameSubmitted >= 0 && !IsAlive(*sel))) leaf->SelectedTabId = w.ID;
  }
  w.LastFrameSubmitted = frame;
  if (leaf->SelectedTabId != w.ID) {
    w.WantFocus = false;
    c.Stack.push_back({w.ID, false});
    return false;
  }

  const ImRect r = LeafContentRect(leaf);
  ImGui::SetNextWindowPos(r.Min, ImGuiCond_Always);
  ImGui::SetNextWindowSize(r.GetSize(), ImGuiCond_Always);
  if (w.WantFocus) ImGui::SetNextWindowFocus();
  w.WantFocus = false;
  flags &= ~(ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal);
  flags |= ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
           ImGuiWindowFlags_NoBackground;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const bool shown = ImGui::Begin(name, nullptr, flags);
  ImGui::PopStyleVar();
  c.Stack.push_back({w.ID, true});

  ImGuiWindow* win = ImGui::GetCurrentWindow();
  if (win->WindowBorderSize > 0.0f) {
    win->DrawList->PushClipRect(win->OuterRectClipped.Min, win->OuterRectClipped.Max, false);
    win->DrawList->AddRect(win->Pos, win->Pos + win->Size, ImGui::GetColorU32(ImGuiCol_Border), 0.0f, 0,
                           win->WindowBorderSize);
    win->DrawList->PopClipRect();
  }
  ImGui::BringWindowToDisplayBack(win);
  if (ImGuiWindow* host = HostWindowOf(c, leaf)) {
    // The host stays at the back, behind its windows.
    ImGui::BringWindowToDisplayBack(host);
    // As after a title bar: the last item is the window's tab.
    if (w.TabFrame >= frame - 1 && w.TabItemId != 0) {
      const bool over = ImGui::IsMouseHoveringRect(w.TabRect.Min, w.TabRect.Max, false) && g.HoveredWindow == host;
      ImGui::SetLastItemData(w.TabItemId, 0,
                             over ? (ImGuiItemStatusFlags_HoveredRect | ImGuiItemStatusFlags_HoveredWindow) : 0,
                             w.TabRect);
    }
  }
  return shown;
}

void End() {
  Context& c = Ctx();
  IM_ASSERT(!c.Stack.empty() && "dock::End() without dock::Begin()");
  if (c.Stack.empty()) return;
  const StackEntry e = c.Stack.back();
  c.Stack.pop_back();
  if (e.BeganImGui) ImGui::End();
}

namespace {

// The window between dock::Begin and dock::End, or the current ImGui window.
Window* CurrentWindow(Context& c) {
  if (!c.Stack.empty()) return FindWindow(c, c.Stack.back().WindowId);
  ImGuiWindow* win = GImGui->CurrentWindow;
  return win ? FindWindow(c, win->RootWindow->ID) : nullptr;
}

}  // namespace

ImGuiID GetWindowDockID() {
  Context& c = Ctx();
  Window* w = CurrentWindow(c);
  if (!w) return 0;
  Node* leaf = FindNode(c, w->DockId);
  return leaf && leaf->IsLeafNode() ? leaf->ID : 0;
}

bool IsWindowDocked() { return GetWindowDockID() != 0; }

void RaiseCurrentWindowInDockNode() {
  Context& c = Ctx();
  Window* w = CurrentWindow(c);
  Node* leaf = w ? FindNode(c, w->DockId) : nullptr;
  if (leaf && leaf->IsLeafNode()) {
    if (w->MemberOf != leaf->ID) {
      RemoveFromMembers(c, *w);
      leaf->Windows.push_back(w->ID);
      w->MemberOf = leaf->ID;
    }
    if (leaf->SelectedTabId != w->ID) {
      leaf->SelectedTabId = w->ID;
      ImGui::MarkIniSettingsDirty();
    }
    return;
  }
  if (c.Stack.empty() || c.Stack.back().BeganImGui) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

bool GetWindowTabRect(ImGuiID window_id, ImVec2* out_min, ImVec2* out_max) {
  Context& c = Ctx();
  Window* w = FindWindow(c, window_id);
  if (!w || w->TabFrame < 0 || w->MemberOf == 0) return false;
  if (out_min) *out_min = w->TabRect.Min;
  if (out_max) *out_max = w->TabRect.Max;
  return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Settings handler
//-----------------------------------------------------------------------------
// [LumraDock][Data]
// Node ID=0x... Parent=0x... Split=X|Y|- Ratio=... Central=0|1 Selected=0x... Flags=...
// Window Node=0x... Name=###conn
// Nodes are written parent first, the first child before the second.

namespace {

void SettingsReadInit(ImGuiContext*, ImGuiSettingsHandler* h) {
  static_cast<Context*>(h->UserData)->Staging = Loaded{};
}

void* SettingsReadOpen(ImGuiContext*, ImGuiSettingsHandler* h, const char* name) {
  if (std::strcmp(name, "Data") != 0) return nullptr;
  Loaded& l = static_cast<Context*>(h->UserData)->Staging;
  l.Seen = true;
  return &l;
}

void SettingsReadLine(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
  Loaded& l = *static_cast<Loaded*>(entry);
  unsigned id = 0, parent = 0, selected = 0, node = 0;
  char split = '-';
  float ratio = 0.5f;
  int central = 0, flags = 0, name_at = 0;
  if (std::sscanf(line, "Node ID=0x%X Parent=0x%X Split=%c Ratio=%f Central=%d Selected=0x%X Flags=%d", &id,
                  &parent, &split, &ratio, &central, &selected, &flags) == 7) {
    LoadedNode n;
    n.ID = id;
    n.Parent = parent;
    n.Axis = split == 'X' ? ImGuiAxis_X : split == 'Y' ? ImGuiAxis_Y : ImGuiAxis_None;
    n.Ratio = (ratio >= 0.0f && ratio <= 1.0f) ? ratio : 0.5f;  // also rejects NaN
    n.Central = central != 0;
    n.Selected = selected;
    n.Flags = flags;
    if (n.ID != 0) l.Nodes.push_back(n);
  } else if (std::sscanf(line, "Window Node=0x%X Name=%n", &node, &name_at) == 1 && name_at > 0 &&
             line[name_at] != '\0') {
    l.Windows.push_back({node, std::string(line + name_at)});
  }
}

// Replaces the trees and placements with what was read. Nodes whose parent was not read before
// them, children beyond two, split nodes without two children and extra central flags are
// dropped, so a damaged file still gives sound trees.
void SettingsApplyAll(ImGuiContext*, ImGuiSettingsHandler* h) {
  Context& c = *static_cast<Context*>(h->UserData);
  Loaded l = std::move(c.Staging);
  c.Staging = Loaded{};
  if (!l.Seen) return;

  c.Nodes.clear();
  for (auto& [id, w] : c.Windows) w.DockId = w.MemberOf = 0;
  for (const LoadedNode& ln : l.Nodes) {
    if (FindNode(c, ln.ID)) continue;
    Node* parent = nullptr;
    if (ln.Parent != 0) {
      parent = FindNode(c, ln.Parent);
      if (!parent || parent->SplitAxis == ImGuiAxis_None || parent->ChildNodes[1]) continue;
    }
    auto n = std::make_unique<Node>();
    n->ID = ln.ID;
    n->SplitAxis = ln.Axis;
    n->SplitRatio = ln.Ratio;
    n->IsCentral = ln.Central;
    n->SelectedTabId = ln.Selected;
    n->Flags = ln.Flags;
    n->ParentNode = parent;
    if (parent) parent->ChildNodes[parent->ChildNodes[0] ? 1 : 0] = n.get();
    c.Nodes[ln.ID] = std::move(n);
  }
  // A split that did not get both children becomes a leaf again. Parents were read before
  // their children, so one pass in reading order reaches a split before anything under it:
  // what it drops is never visited again.
  std::vector<Node*> doomed;
  for (const LoadedNode& ln : l.Nodes) {
    Node* n = FindNode(c, ln.ID);
    if (!n || n->SplitAxis == ImGuiAxis_None || n->ChildNodes[1]) continue;
    doomed.clear();
    CollectSubtree(AsNode(n->ChildNodes[0]), doomed);
    for (Node* d : doomed) c.Nodes.erase(d->ID);
    n->ChildNodes[0] = nullptr;
    n->SplitAxis = ImGuiAxis_None;
  }
  for (auto& [id, n] : c.Nodes) {
    if (n->IsSplitNode()) {
      n->IsCentral = false;
      n->SelectedTabId = 0;
    }
    if (!n->IsRootNode()) continue;
    std::vector<Node*> all;
    CollectSubtree(n.get(), all);
    bool have_central = false;
    for (Node* m : all) {
      if (m->IsCentral && have_central) m->IsCentral = false;
      have_central = have_central || m->IsCentral;
    }
    UpdateCentralPointer(n.get());
  }
  for (const LoadedWindow& lw : l.Windows) {
    if (!FindNode(c, lw.Node)) continue;
    Window& w = FindOrCreateWindow(c, lw.Name.c_str());
    w.DockId = lw.Node;
  }
}

void WriteNode(ImGuiTextBuffer* out, const DockNode* n) {
  const char split = n->SplitAxis == ImGuiAxis_X ? 'X' : n->SplitAxis == ImGuiAxis_Y ? 'Y' : '-';
  out->appendf("Node ID=0x%08X Parent=0x%08X Split=%c Ratio=%.9g Central=%d Selected=0x%08X Flags=%d\n", n->ID,
               n->ParentNode ? n->ParentNode->ID : 0u, split, static_cast<double>(n->SplitRatio),
               n->IsCentral ? 1 : 0, n->SelectedTabId, static_cast<const Node*>(n)->Flags);
  if (n->IsSplitNode()) {
    WriteNode(out, n->ChildNodes[0]);
    WriteNode(out, n->ChildNodes[1]);
  }
}

void SettingsWriteAll(ImGuiContext*, ImGuiSettingsHandler* h, ImGuiTextBuffer* out) {
  Context& c = *static_cast<Context*>(h->UserData);
  std::vector<const Node*> roots;
  for (auto& [id, n] : c.Nodes)
    if (n->IsRootNode()) roots.push_back(n.get());
  std::sort(roots.begin(), roots.end(), [](const Node* a, const Node* b) { return a->ID < b->ID; });
  std::vector<const Window*> placed;
  for (auto& [id, w] : c.Windows)
    if (w.DockId != 0 && FindNode(c, w.DockId)) placed.push_back(&w);
  std::sort(placed.begin(), placed.end(), [](const Window* a, const Window* b) { return a->Name < b->Name; });

  out->appendf("[%s][Data]\n", kSettingsTypeName);
  for (const Node* r : roots) WriteNode(out, r);
  for (const Window* w : placed) out->appendf("Window Node=0x%08X Name=%s\n", w->DockId, w->Name.c_str());
  out->append("\n");
}

void SettingsClearAll(ImGuiContext*, ImGuiSettingsHandler* h) {
  Context& c = *static_cast<Context*>(h->UserData);
  c.Nodes.clear();
  for (auto& [id, w] : c.Windows) w.DockId = w.MemberOf = 0;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Purge of saved placements
//-----------------------------------------------------------------------------

void PurgeWindowSettings(const char* prefix) {
  Context& c = Ctx();
  ImGuiContext& g = *GImGui;
  const size_t plen = std::strlen(prefix);
  auto matches = [&](const char* stored) { return std::strncmp(BareIdentifier(stored), prefix, plen) == 0; };

  // ImGui's own entries: the settings stream has no delete mark in 1.86, so it is rebuilt without
  // them and every window's offset into it is looked up again.
  ImChunkStream<ImGuiWindowSettings> kept;
  bool removed = false;
  for (ImGuiWindowSettings* s = g.SettingsWindows.begin(); s; s = g.SettingsWindows.next_chunk(s)) {
    const char* stored = s->GetName();
    if (matches(stored)) {
      removed = true;
      continue;
    }
    const size_t name_len = std::strlen(stored);
    ImGuiWindowSettings* copy = kept.alloc_chunk(sizeof(ImGuiWindowSettings) + name_len + 1);
    *copy = *s;
    std::memcpy(copy->GetName(), stored, name_len + 1);
  }
  if (removed) {
    g.SettingsWindows.swap(kept);
    for (ImGuiWindow* win : g.Windows) {
      if (win->SettingsOffset == -1) continue;
      ImGuiWindowSettings* s = ImGui::FindWindowSettings(win->ID);
      win->SettingsOffset = s ? g.SettingsWindows.offset_from_ptr(s) : -1;
    }
  }

  // The layer's placements; windows in use keep theirs.
  std::vector<ImGuiID> purged;
  for (auto& [id, w] : c.Windows)
    if (matches(w.Name.c_str()) && !IsAlive(w)) purged.push_back(id);
  for (ImGuiID id : purged) {
    RemoveFromMembers(c, c.Windows[id]);
    c.Windows.erase(id);
    for (auto& [nid, n] : c.Nodes)
      if (n->SelectedTabId == id) n->SelectedTabId = 0;
  }
  if (removed || !purged.empty()) ImGui::MarkIniSettingsDirty();
}

//-----------------------------------------------------------------------------
// [SECTION] Initialize / Shutdown
//-----------------------------------------------------------------------------

namespace {

// Runs after the context's last ini save, so that save still holds the dock tree.
void ReleaseOnContextShutdown(ImGuiContext* ctx, ImGuiContextHook*) {
  const ImGuiID hash = ImHashStr(kSettingsTypeName);
  for (int i = 0; i < ctx->SettingsHandlers.Size; ++i) {
    if (ctx->SettingsHandlers[i].TypeHash != hash) continue;
    delete static_cast<Context*>(ctx->SettingsHandlers[i].UserData);
    ctx->SettingsHandlers.erase(ctx->SettingsHandlers.Data + i);
    return;
  }
}

}  // namespace

void Initialize() {
  ImGuiContext* ctx = GImGui;
  IM_ASSERT(ctx && "dock::Initialize() needs a current ImGui context");
  if (!ctx || ContextOf(ctx)) return;
  auto* c = new Context();
  ImGuiSettingsHandler h;
  h.TypeName = kSettingsTypeName;
  h.TypeHash = ImHashStr(kSettingsTypeName);
  h.ClearAllFn = SettingsClearAll;
  h.ReadInitFn = SettingsReadInit;
  h.ReadOpenFn = SettingsReadOpen;
  h.ReadLineFn = SettingsReadLine;
  h.ApplyAllFn = SettingsApplyAll;
  h.WriteAllFn = SettingsWriteAll;
  h.UserData = c;
  ctx->SettingsHandlers.push_back(h);
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = ReleaseOnContextShutdown;
  c->HookId = ImGui::AddContextHook(ctx, &hook);
}

void Shutdown() {
  // Nothing to release before the context's final save; drop what only lives for a frame.
  if (Context* c = ContextOf(GImGui)) {
    c->Stack.clear();
    c->Next = NextDock{};
  }
}

}  // namespace lumra_gui::dock
