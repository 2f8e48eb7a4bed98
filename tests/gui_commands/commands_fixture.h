// The program object over a canned session, connected to a writable remote,
// with a small bundle, and a headless UI context for the dialog tests.
#pragma once

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "app.h"
#include "canned_session.h"
#include "headless_ui.h"
#include "imgui_ext/dock.h"
#include "i18n.h"
#include "workspace_fixtures.h"

namespace cmd {

inline const char* const kBundle =
    R"({"err.generic":"failed","err.busy.reenter":"busy","err.busy.dirty_queue":"queue runs",)"
    R"("action.open":"open","action.save":"save","action.create":"create","action.delete":"delete",)"
    R"("action.refresh":"refresh","err.conn.readonly":"cannot {action}: read-only",)"
    R"("err.conn.busy_or_down":"cannot {action}: busy or down","err.save.no_doc":"no such document",)"
    R"("status.saved":"saved","status.reconnected":"now on {remote}","status.new_gui":"started for {remote}",)"
    R"("err.spawn.gui":"cannot start","err.delete.template":"template","err.delete.template_tag":"only templates",)"
    R"("err.delete.tag_empty":"nothing under {tag}","err.delete.has_refs":"still referenced",)"
    R"("status.deleted":"deleted {name}","status.deleted_tag":"deleted {n} under {tag}",)"
    R"("modal.error":"Error","modal.close":"Close","modal.close_unsaved":"Close anyway","modal.unsaved":"Unsaved",)"
    R"("modal.unsaved.body":"{kind} {label} has changes","modal.save":"Save","modal.dont_save":"Discard",)"
    R"("modal.cancel":"Cancel","modal.ok":"OK","modal.save_as":"Save as","modal.save_as.key":"Key",)"
    R"("kind.material":"Material","kind.geometry":"Geometry","kind.films":"Films",)"
    R"("err.file.dir":"a folder","err.file.no_dir":"folder gone"})";

// A shell reply of a connected, writable session holding no document.
inline const char* const kNoDocShell = R"({"ok":true,"connected":true,"writable":true,"has_object":false})";
inline const char* const kRemotes =
    R"({"connected":"local","writable":true,"remotes":[{"name":"local"},{"name":"other"}]})";

// The calls of the log whose method is one of `methods`.
inline std::string only(canned::Canned& s, std::initializer_list<const char*> methods) {
  return ws::only(s.calls(), methods);
}

// One program object over its own canned session.
struct World {
  World() {
    lumra_gui::i18n_load_bundle(kBundle);
    app.message_bar_limit = 50;
    app.connected = true;
    app.writable = true;
    app.current_remote = "local";
    s.reply("shell_json", {kNoDocShell});
    s.reply("remotes_json", {kRemotes});
    s.reply("focus_editor", {R"({"ok":true})"});
    ws::workspace(s, ws::reply({}, {}));
  }

  std::string last() const { return app.messages.empty() ? "(none)" : app.messages.back().text; }

  // The material shell holds document d1 (key m1) with touched, unsaved edits.
  void dirty_material() {
    lumra_gui::KindShell& sh = app.shells[0];
    sh.has_object = true;
    sh.doc_id = "d1";
    sh.opened_key = "m1";
    std::snprintf(sh.name, sizeof sh.name, "%s", "Glass");
    sh.dirty = true;
    sh.zero_touch = false;
  }

  // Two unsaved documents in the session's order; the second one is named by its key.
  void two_unsaved() {
    s.reply("dirty_queue_json",
            {R"({"entries":[{"kind":"material","doc_id":"d1","name":"A"},{"kind":"films","doc_id":"","name":"B"},)"
             R"({"kind":"geometry","doc_id":"d2","name":"","untitled_title":"","opened_key":"g2"}]})"});
  }

  canned::Canned s;
  lumra_gui::App app{s.py};
};

class CommandsTest : public ::testing::Test, protected World {};

// A UI context without a window, keys mapped as the GLFW backend maps them.
class HeadlessUi {
 public:
  HeadlessUi() { test_support::start_headless_ui(ImVec2(1280, 800)); }
  ~HeadlessUi() { test_support::stop_headless_ui(); }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One frame of the dialogs; `extra` runs inside it afterwards.
  void frame(lumra_gui::App& app, const std::function<void()>& extra = {}) {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    app.draw_modals();
    if (extra) extra();
    ImGui::EndFrame();
  }
  // The key held in one frame, released in the next.
  void press(lumra_gui::App& app, int key) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    frame(app);
    io.KeysDown[key] = false;
    frame(app);
  }
  // Whether the top-level popup `id` is open, between frames.
  static bool open(const char* id) {
    const ImGuiWindow* top = ImGui::FindWindowByName("Debug##Default");
    if (!top) return false;
    const ImGuiID pid = ImHashStr(id, 0, top->ID);
    for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
      if (p.PopupId == pid) return true;
    return false;
  }
};

}  // namespace cmd
