// The connection panel: the configured remotes, the connected and read-only
// marks, per remote a switch of the connection and a second program, and the
// reconnect button while disconnected.
#include "app.h"
#include "imgui_ext/dock.h"
#include "gui_py_bridge.h"
#include "i18n.h"

namespace lumra_gui {

namespace {

const ImVec4 kReadOnlyBadgeColour(1.0f, 0.75f, 0.2f, 1.0f);

}  // namespace

void App::draw_connection() {
  if (!show_left_panel) return;
  const std::string title = tr("win.connection") + "###conn";
  if (dock::Begin(title.c_str())) {
    const std::string heading = tr("win.remotes");
    ImGui::TextUnformatted(heading.c_str(), heading.c_str() + heading.size());
    if (connected && !writable) {
      ImGui::SameLine();
      ImGui::TextColored(kReadOnlyBadgeColour, "%s", tr("badge.readonly").c_str());
    }
    const bool queue = ui_queue_locked();
    // A copy: a switch of the connection reads the remotes anew mid-loop.
    const std::vector<Remote> listed = remotes;
    for (const Remote& r : listed) {
      ImGui::PushID(r.name.c_str());
      const bool current = connected && r.name == current_remote;
      const std::string label = current ? r.name + "  \u25CF" : r.name;
      // The label may hold "##"; the node's identity is the pushed name alone.
      const bool open = ImGui::TreeNodeEx("remote", ImGuiTreeNodeFlags_SpanAvailWidth, "%s", label.c_str());
      if (ImGui::BeginPopupContextItem("remote_ctx")) {
        if (ImGui::MenuItem(tr("conn.reconnect_here").c_str(), nullptr, false, !queue && !current))
          do_reconnect_panel(r.name);
        if (ImGui::MenuItem(tr("conn.new_gui").c_str(), nullptr, false, !queue)) spawn_gui_remote(r.name);
        ImGui::EndPopup();
      }
      if (open) {
        ImGui::TextDisabled("host  %s", r.host.c_str());
        ImGui::TextDisabled("port  %d", r.port);
        ImGui::TreePop();
      }
      ImGui::PopID();
    }
    if (!connected) {
      ImGui::Spacing();
      ImGui::BeginDisabled(queue);
      if (ImGui::Button(tr("conn.reconnect").c_str())) {
        with_gate([this] {
          if (py_call_b(embed, "try_reconnect")) mirror_after_reconnect();
        });
      }
      ImGui::EndDisabled();
    }
  }
  dock::End();
}

}  // namespace lumra_gui
