// The tree windows: per kind the database objects grouped by tag, the "查询"
// query, selection by click and arrow keys, and the context menus of groups and
// leaves.
//
// Index:
//   tree window
//   arrow-key navigation
#include <imgui_internal.h>

#include <stdexcept>

#include "app.h"
#include "imgui_ext/dock.h"
#include "imgui_ext/drawn_items.h"
#include "gui_py_bridge.h"
#include "i18n.h"

namespace lumra_gui {

// ---------------------------------------------------------------- tree window

void App::draw_tree(int k) {
  if (!show_left_panel) return;
  const std::string kind = kKinds[k];
  KindShell& sh = shells[k];
  const std::string title = tree_window_title(k);
  const bool shown = dock::Begin(title.c_str());
  if (tree_focus_request == k) {
    tree_focus_request = -1;
    raise_current_window_among_dock_peers();
    // A hidden tab is shown from the next frame on; focusing it by name reaches it then.
    if (shown) ImGui::SetWindowFocus();
    else ImGui::SetWindowFocus(title.c_str());
  }
  if (!shown) {
    dock::End();
    return;
  }
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) focused_tree_kind = k;

  const bool queue = ui_queue_locked();
  if (ImGui::InputText("查询", sh.filter, sizeof sh.filter) && !queue) {
    // While the queue runs the text stays in the field; the next edit sends it.
    with_gate([this, &kind, &sh] {
      py_call_v2(embed, "set_filter", kind, sh.filter);
      reload_tree(kind);
    });
  }
  ImGui::Separator();

  const bool write_ok = write_ops_allowed() && !queue;
  const bool server_ok = server_ops_allowed() && !queue;

  auto select_leaf = [this, k, &sh](const std::string& key) {
    focused_tree_kind = k;
    sh.selected_key = key;
    sh.selected_tag.clear();
  };

  // The kind before a tab: the same key may stand in another kind's tree.
  auto failed_id = [&kind](const std::string& key) { return kind + '\t' + key; };

  ImGui::BeginChild("tree", ImVec2(0, 0), false);
  bool protect_menu_seen = false;
  bool leaf_menu_seen = false;
  for (size_t i = 0; i < sh.tree.size(); ++i) {
    // Copies: a command called below may rebuild the tree.
    const std::string tag = sh.tree[i].tag;
    const std::vector<TreeLeaf> leaves = sh.tree[i].leaves;

    if (reveal_tree_selection && !sh.selected_key.empty()) {
      for (const TreeLeaf& leaf : leaves)
        if (leaf.key == sh.selected_key) {
          ImGui::SetNextItemOpen(true);
          break;
        }
    }
    // Nested ID scopes, group then leaf, so no two entries share an identity
    // however large a group is; a group keeps its open state by its tag.
    ImGui::PushID(static_cast<int>(ImHashData(tag.data(), tag.size(), 0)));
    ImGuiTreeNodeFlags gflags = ImGuiTreeNodeFlags_SpanAvailWidth;
    if (!tag.empty() && tag == sh.selected_tag) gflags |= ImGuiTreeNodeFlags_Selected;
    // Objects without a tag: a named group that offers no delete by tag.
    const std::string group_label = tag.empty() ? tr("tree.untagged") : tag;
    const bool open = ImGui::TreeNodeEx("group", gflags, "%s", group_label.c_str());
    note_item(ImHashStr(group_label.c_str()));
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
      focused_tree_kind = k;
      sh.selected_tag = tag;
      sh.selected_key.clear();
    }
    if (!tag.empty() && ImGui::BeginPopupContextItem("group_ctx")) {
      focused_tree_kind = k;
      sh.selected_tag = tag;
      sh.selected_key.clear();
      if (ImGui::MenuItem("删除", nullptr, false, write_ok)) begin_delete_tag(k, tag);
      ImGui::EndPopup();
    }
    if (open) {
      for (size_t j = 0; j < leaves.size(); ++j) {
        const TreeLeaf& leaf = leaves[j];
        ImGui::PushID(static_cast<int>(j));
        ImGuiTreeNodeFlags lflags = ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen |
                                    ImGuiTreeNodeFlags_SpanAvailWidth;
        if (!sh.selected_key.empty() && leaf.key == sh.selected_key) lflags |= ImGuiTreeNodeFlags_Selected;
        ImGui::TreeNodeEx("leaf", lflags, "%s", leaf.label.c_str());
        // The row stands for its object: another one drawn in its place is another row.
        note_item(ImHashData(leaf.key.data(), leaf.key.size(), ImHashStr(leaf.label.c_str())));
        if (reveal_tree_selection && leaf.key == sh.selected_key) {
          ImGui::SetScrollHereY(0.5f);
          reveal_tree_selection = false;
        }
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
          if (queue) {
            push_status(MsgWarning, tr("err.busy.dirty_queue"));
          } else {
            focused_tree_kind = k;
            do_dblclick(kind, leaf.key, true);
          }
        } else if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
          if (queue) {
            push_status(MsgWarning, tr("err.busy.dirty_queue"));
          } else {
            // The open selects the leaf once it shows it; the selection it
            // keeps until then is the previous key, put back on a failure.
            focused_tree_kind = k;
            do_open(kind, leaf.key, true);
          }
        }
        if (ImGui::BeginPopupContextItem("leaf_ctx")) {
          leaf_menu_seen = true;
          select_leaf(leaf.key);
          if (ImGui::MenuItem("在旁打开", nullptr, false, server_ok)) do_open_beside(kind, leaf.key);
          bool deletable = write_ok;
          if (deletable) {
            protect_menu_seen = true;
            if (tree_protect_failed_key == failed_id(leaf.key)) {
              deletable = false;
            } else {
              // A failing query must not cut the tree short: the key counts as
              // protected and the error is shown once for this menu.
              try {
                deletable = !py_call_b1(embed, "is_delete_protected", leaf.key);
              } catch (const std::exception& e) {
                deletable = false;
                tree_protect_failed_key = failed_id(leaf.key);
                show_error(e.what());
              }
            }
          }
          if (ImGui::MenuItem("删除", nullptr, false, deletable)) begin_delete_key(leaf.key);
          ImGui::EndPopup();
        }
        ImGui::PopID();
      }
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  // The menu closed: the next opening asks again.
  if (!protect_menu_seen && tree_protect_failed_key.compare(0, kind.size() + 1, kind + '\t') == 0)
    tree_protect_failed_key.clear();
  // The leaf's menu marked its leaf while open; once closed (dismissed, or its
  // open deferred, refused or done) the tree marks what the property window shows.
  if (leaf_menu_seen) {
    tree_leaf_menu_kind = k;
  } else if (tree_leaf_menu_kind == k) {
    tree_leaf_menu_kind = -1;
    select_shown_doc(kind);
  }
  if (reveal_tree_selection && focused_tree_kind == k) reveal_tree_selection = false;
  dock::End();
}

// ---------------------------------------------------------------- arrow-key navigation

void App::navigate_tree_leaves(int d) {
  if (focused_tree_kind < 0 || focused_tree_kind > 2 || d == 0) return;
  if (ui_queue_locked()) {
    push_status(MsgWarning, tr("err.busy.dirty_queue"));
    return;
  }
  KindShell& sh = shells[focused_tree_kind];
  std::vector<const TreeLeaf*> flat;
  for (const TagGroup& g : sh.tree)
    for (const TreeLeaf& leaf : g.leaves) flat.push_back(&leaf);
  if (flat.empty()) return;

  // The position is the first occurrence of the selected key.
  long p = -1;
  for (size_t i = 0; i < flat.size(); ++i)
    if (flat[i]->key == sh.selected_key) {
      p = static_cast<long>(i);
      break;
    }
  const long last = static_cast<long>(flat.size()) - 1;
  long target;
  if (p >= 0) target = d > 0 ? (p < last ? p + 1 : last) : (p > 0 ? p - 1 : 0);
  else target = d > 0 ? 0 : last;
  // A key that stands last in one group and first in the next would leave the
  // selection stuck on itself: step over further occurrences of the selected key.
  while (p >= 0 && flat[static_cast<size_t>(target)]->key == sh.selected_key) {
    target += d > 0 ? 1 : -1;
    if (target < 0 || target > last) return;
  }
  const std::string key = flat[static_cast<size_t>(target)]->key;
  if (key == sh.selected_key) return;

  sh.selected_key = key;
  sh.selected_tag.clear();
  reveal_tree_selection = true;
  do_open(kKinds[focused_tree_kind], key, true);
}

}  // namespace lumra_gui
