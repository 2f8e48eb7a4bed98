// Docking layer over Dear ImGui 1.86, which has none of its own.
//
// A dock space is a tree of nodes laid over a viewport's work area: split nodes divide their
// rectangle between two children along one axis, leaf nodes show their windows as tabs. The
// function names follow Dear ImGui's docking branch so the layer could be swapped for it.
//
// Windows are identified like ImGui windows: by the part of the title from "###" on (the whole
// title when it has none), so "连接###conn" and "Connection###conn" are one window.
//
// The tree and the window placements are stored in the ini file through a settings handler
// ("[LumraDock][Data]"), registered by Initialize().
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace lumra_gui::dock {

enum DockNodeFlags_ { DockNodeFlags_None = 0, DockNodeFlags_DockSpace = 1 << 0 };
using DockNodeFlags = int;

// Smallest width or height the splitters leave to a leaf node.
constexpr float kMinNodeSize = 40.0f;
// Thickness of the grab zone between two nodes; docked windows keep clear of it.
constexpr float kSplitterSize = 4.0f;

// A node of the dock tree (leaf or split). Read-only to callers.
struct DockNode {
  ImGuiID ID = 0;
  DockNode* ParentNode = nullptr;
  DockNode* ChildNodes[2] = {nullptr, nullptr};
  ImGuiAxis SplitAxis = ImGuiAxis_None;   // ImGuiAxis_X: children side by side
  float SplitRatio = 0.5f;                // share of ChildNodes[0]
  bool IsCentral = false;                 // the central node of a dock space
  DockNode* CentralNode = nullptr;        // on a root: its central leaf, else null
  ImVec2 Pos, Size;                       // this frame's rectangle
  ImVector<ImGuiID> Windows;              // leaf: window ids (the "###..." part), tab order
  ImGuiID SelectedTabId = 0;              // leaf: the window shown
  bool IsSplitNode() const { return ChildNodes[0] != nullptr; }
  bool IsLeafNode() const { return ChildNodes[0] == nullptr; }
  bool IsRootNode() const { return ParentNode == nullptr; }
  bool IsCentralNode() const { return IsCentral; }
};

// Once after ImGui::CreateContext (and before the first NewFrame / ini load): registers
// the settings handler that stores the dock tree and the window placements in the ini file.
// The layer's state belongs to the current ImGui context; a second call does nothing.
void Initialize();
// Before ImGui::DestroyContext. The state itself is released with the context, after the
// context's final ini save, so that save still holds the dock tree.
void Shutdown();

// Every frame right after ImGui::NewFrame: lays the dock space over the viewport's work
// area (below the main menu bar), creating the root node `id` if needed, draws the
// splitters and tab strips, returns id.
ImGuiID DockSpaceOverViewport(ImGuiID id, const ImGuiViewport* viewport = nullptr);

// Dock builder (same meaning as ImGui's): node ids are ImGuiIDs.
// Removing a child node hands its place to its sibling.
void DockBuilderRemoveNode(ImGuiID node_id);                 // node and its children; windows become undocked
// An existing node of that id is removed first; id 0 makes up a fresh id. Returns the id.
ImGuiID DockBuilderAddNode(ImGuiID node_id, DockNodeFlags flags = 0);
void DockBuilderSetNodeSize(ImGuiID node_id, ImVec2 size);
// Splits a leaf; the child opposite split_dir keeps the node's windows and its central flag.
// Returns the id at split_dir; 0 (outputs untouched) when node_id is no leaf.
ImGuiID DockBuilderSplitNode(ImGuiID node_id, ImGuiDir split_dir, float size_ratio_for_node_at_dir,
                             ImGuiID* out_id_at_dir, ImGuiID* out_id_at_opposite_dir);
void DockBuilderDockWindow(const char* window_name, ImGuiID node_id);  // identity = part from "###" on
void DockBuilderFinish(ImGuiID node_id);
DockNode* DockBuilderGetNode(ImGuiID node_id);                 // null when absent
DockNode* DockBuilderGetCentralNode(ImGuiID node_id);          // central leaf of the tree holding node_id

// Dockable windows: use instead of ImGui::Begin/End. Begin returns false when the window's
// tab is not the selected one in its node (it then takes no focus and draws nothing) or the
// window is collapsed; End must be called whatever Begin returned (like ImGui::Begin/End).
// p_open: close button (on the tab when docked). Undocked windows behave as plain ImGui windows.
// Right after Begin of a shown docked window, ImGui::IsItemHovered() tells whether its tab is
// hovered, as it tells for a title bar. A window docked into a split node goes into that node's
// central leaf, else its first leaf. A tab too narrow for its title cuts it; a title ending in
// the unsaved mark "*" keeps the mark in view at the tab's end.
bool Begin(const char* name, bool* p_open = nullptr, ImGuiWindowFlags flags = 0);
void End();

// Dock the next Begin's window into node_id: ImGuiCond_Always, or ImGuiCond_Appearing /
// ImGuiCond_FirstUseEver (only when the window has no placement yet / on first appearance).
// ImGuiCond_Appearing: the window was not submitted in the previous frame; ImGuiCond_FirstUseEver:
// it has no placement and has not been submitted yet; ImGuiCond_Once: first Begin of this run.
void SetNextWindowDockID(ImGuiID node_id, ImGuiCond cond = 0);

// Inside Begin/End: the node the current window is docked in (0 when undocked);
// make it the selected tab of its node without moving keyboard focus (undocked: bring to front).
// A window raised while its tab was hidden is shown from the next frame on.
ImGuiID GetWindowDockID();
bool IsWindowDocked();
void RaiseCurrentWindowInDockNode();

// Forget saved placement (dock assignment and ImGui's own window settings: position, size,
// collapsed) of every window whose identifier (the part after "###", or the whole name when it has
// none) begins with prefix; such entries are neither applied nor written to the ini file.
// A window submitted in this or the previous frame keeps its live docking and goes on working;
// its current state is written again on a later save.
void PurgeWindowSettings(const char* prefix);

// The tab of a docked window as drawn in the last tab strip (false when it has none). Its close
// button, when it has one, is the square of the tab's height at its right end.
bool GetWindowTabRect(ImGuiID window_id, ImVec2* out_min, ImVec2* out_max);

}  // namespace lumra_gui::dock
