// The application object: start and boot thread, end of the boot, one frame
// with the periodic reconnect, the gate, the message bar and the boot overlay.
//
// Index:
//   construction and destruction
//   start and boot
//   frame
//   gates
//   message bar
//   boot overlay
//   window titles
#include "app.h"

#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "imgui_ext/dock.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"
#include "mesh_gl.h"
#include "python_embed.h"
#include "ui_widgets.h"

namespace lumra_gui {

// ---------------------------------------------------------------- construction and destruction

App::App(PythonEmbed& py) : embed(py) {}

App::~App() {
  if (boot_thread.joinable()) boot_thread.join();  // waits for connect_and_refresh
  booting = false;
}

// ---------------------------------------------------------------- start and boot

namespace {

constexpr long kMaxFps = 1000;
constexpr long kMaxMessageBarLimit = 100000;

// A session value from 1 to max, tested before it is narrowed, so that a
// value past int's range cannot wrap into an accepted one.
int session_setting(PythonEmbed& embed, const char* method, const char* key, long max) {
  const long v = embed.call_long(method);
  if (v < 1) throw std::runtime_error(std::string(key) + " must be >= 1");
  if (v > max) throw std::runtime_error(std::string(key) + " must be <= " + std::to_string(max));
  return static_cast<int>(v);
}

}  // namespace

void App::start(const std::string& cfg, const std::string& remote, const std::string& exe) {
  config_path = cfg;
  exe_path = exe;
  if (embed.in_flight.load()) throw std::runtime_error(kReentrancyError);
  if (booting) throw std::runtime_error("boot already in progress");

  if (!remote.empty()) py_call_v2(embed, "load_config", cfg, remote);
  else py_call_v1(embed, "load_config", cfg);
  i18n_set_language(py_call_s(embed, "get_language"));
  i18n_load_bundle(py_call_s(embed, "i18n_bundle_json"));
  fps = session_setting(embed, "get_fps", "gui.fps", kMaxFps);
  sync_remotes_from_py();
  sync_default_colormap_from_py();
  message_bar_limit =
      session_setting(embed, "get_message_bar_limit", "gui.message_bar_limit", kMaxMessageBarLimit);

  push_status(MsgInfo, tr("status.connecting", "remote", current_remote));

  booting = true;
  boot_done.store(false);
  boot_error.clear();
  gate_busy = true;
  // The flag is claimed here, before the thread exists, so that no UI call can
  // take it first and the boot never meets a reentrancy refusal.
  embed.in_flight.store(true);
  try {
    boot_thread = std::thread([this] {
      SessionLock lock;
      try {
        embed.call_void("connect_and_refresh");
      } catch (const std::exception& e) {
        boot_error = e.what();
      }
      embed.in_flight.store(false);
      boot_done.store(true);
    });
  } catch (...) {
    embed.in_flight.store(false);
    throw;
  }
}

void App::poll_boot() {
  if (booting && boot_done.load()) finish_boot();
}

void App::finish_boot() {
  if (boot_thread.joinable()) boot_thread.join();
  booting = false;
  gate_busy = false;
  if (!boot_error.empty()) {
    show_error(boot_error);
    boot_error.clear();
  }
  try {
    sync_all_shells_from_py();
    reconcile_editors_from_workspace();
    reload_all_trees();
  } catch (const std::exception& e) {
    show_error(e.what());
  }
}

// ---------------------------------------------------------------- frame

void App::draw() {
  static float acc = 0;  // drawn-frame seconds towards the next reconnect attempt

  if (booting && boot_done.load()) finish_boot();
  reap_spawned_guis();
  if (!booting && connection_check_due) check_connection();
  if (!booting && !connected) {
    float t = acc + ImGui::GetIO().DeltaTime;
    if (t > 2.0f) {
      acc = 0;
      if (embed.in_flight.load()) {
        show_error(tr("err.busy.reenter"));
      } else {
        gate_busy = true;
        try {
          if (py_call_b(embed, "try_reconnect")) mirror_after_reconnect();
        } catch (const std::exception& e) {
          show_error(e.what());
        }
        gate_busy = false;
      }
    } else {
      acc = t;
    }
  }

  draw_menu();
  draw_connection();
  for (int k = 0; k < 3; ++k) draw_tree(k);
  draw_vis_editors();
  for (int k = 0; k < 3; ++k) draw_props(k);
  run_due_recomputes();
  draw_modals();
  draw_about_modal();
  draw_message_bar();
  draw_boot_overlay();
}

void App::check_connection() {
  if (embed.in_flight.load()) return;  // asked again in the next frame
  connection_check_due = false;
  if (!connected) return;
  gate_busy = true;
  try {
    // The session's remote name stays empty while it has no connection.
    if (json_get_string(py_call_s(embed, "remotes_json"), "connected").empty()) sync_all_shells_from_py();
  } catch (const std::exception& e) {
    show_error(e.what());
  }
  gate_busy = false;
}

void App::mirror_after_reconnect() {
  clear_all_editors();
  sync_all_shells_from_py();
  reconcile_editors_from_workspace();
  // The workspace lists the editors kind by kind: their tabs come back as they were.
  restore_editor_order(std::exchange(editors_before_loss, {}));
  // Without it Ctrl+S would find no editor to save, though the editor is back.
  const std::string id = std::exchange(focus_before_loss, std::string());
  if (find_editor(id)) apply_focus_editor(id, false, true, false);
  // The wizard was checked while the database was gone; its OK stays off until it is checked again.
  push_import_draft();
}

void App::note_shown_text(const std::string& text) {
  if (!connected || connection_check_due || text.empty()) return;
  const std::string refusal = tr("err.not_connected");
  if (refusal != "err.not_connected" && text.find(refusal) != std::string::npos) connection_check_due = true;
}

// ---------------------------------------------------------------- gates

void App::with_gate(const std::function<void()>& action) {
  if (embed.in_flight.load()) {
    show_error(tr("err.busy.reenter"));
    return;
  }
  gate_busy = true;
  const unsigned shown = errors_shown;
  try {
    action();
  } catch (const std::exception& e) {
    show_error(e.what());
  }
  gate_busy = false;
  // A failed action is how a lost connection shows first: the next frame
  // asks the session whether it still has one.
  if (errors_shown != shown && connected) connection_check_due = true;
}

void App::with_field_gate(int k, ImGuiID field, const std::string& sent, const std::function<void()>& action) {
  // A field keeps reporting its refused text as a change in every frame.
  if (field && field == field_refusal.field && sent == field_refusal.sent) return;
  bool accepted = false;
  if (!field) {
    with_gate([&] {
      action();
      accepted = true;
    });
  } else if (embed.in_flight.load()) {
    refuse_field_edit(k, field, sent, tr("err.busy.reenter"));
  } else {
    std::string refused;
    gate_busy = true;
    try {
      action();
      accepted = true;
    } catch (const std::exception& e) {
      refused = e.what();
    }
    gate_busy = false;
    if (!accepted) refuse_field_edit(k, field, sent, refused);
  }
  if (!accepted || k < 0 || k > 2) return;
  if (field_refusal.kind == k) field_refusal = FieldRefusal{};
  request_doc_recompute(shells[k].doc_id, field);
}

void App::refuse_field_edit(int k, ImGuiID field, const std::string& sent, const std::string& message) {
  if (!field || k < 0 || k > 2) {
    show_error(message);
    return;
  }
  if (field == field_refusal.field && sent == field_refusal.sent) return;
  // The dialog would take the focus from the field and lose what is typed next.
  field_refusal.kind = k;
  field_refusal.doc_id = shells[k].doc_id;
  field_refusal.field = field;
  field_refusal.sent = sent;
  field_refusal.message = embed.in_flight.load() ? message : localize_message(message);
  note_shown_text(field_refusal.message);
}

ImGuiID App::edited_text_field() {
  if (!ImGui::GetCurrentContext()) return 0;
  const ImGuiID id = ImGui::GetItemID();
  if (!id || !ImGui::GetInputTextState(id)) return 0;
  return ImGui::IsItemActive() || ImGui::IsItemDeactivated() ? id : 0;
}

bool App::server_ops_allowed() const {
  return connected && !booting && !embed.in_flight.load() && !gate_busy;
}

bool App::write_ops_allowed() const { return server_ops_allowed() && writable; }

std::string App::write_refusal(const char* action_key) const {
  const std::string action = tr(action_key);
  return connected && !writable ? tr("err.conn.readonly", "action", action)
                                : tr("err.conn.busy_or_down", "action", action);
}

bool App::ui_queue_locked() const { return dirty_prompt.queue_active; }

bool App::consume_layout_reset() {
  bool r = layout_reset_request;
  layout_reset_request = false;
  return r;
}

// ---------------------------------------------------------------- message bar

void App::push_status(MsgLevel level, const std::string& text) {
  if (text.empty()) return;
  note_shown_text(text);
  if (!messages.empty() && messages.back().text == text) return;
  messages.push_back(StatusMsg{level, std::chrono::system_clock::now(), text});
  if (message_bar_limit >= 1)
    while (messages.size() > static_cast<size_t>(message_bar_limit)) messages.pop_front();
  message_bar_scroll = true;
}

void App::show_error(const std::string& raw) {
  dirty_prompt.open = false;
  if (save_as_kind >= 0 && save_as_kind <= 2) {
    shells[save_as_kind].save_as_pending = false;
    save_as_kind = -1;
  }
  delete_confirm = DeleteConfirm{};
  // A refused import edit or apply leaves the wizard and the user's rows open:
  // only the wizard's Cancel ends it.
  ImportDraft& d = import_draft;
  const auto wizards = std::make_tuple(d.gds_open, d.vlct_open, d.agf_open, d.stl_open, d.curve_open);
  close_import_dialogs();
  std::tie(d.gds_open, d.vlct_open, d.agf_open, d.stl_open, d.curve_open) = wizards;

  std::string user;
  if (raw.empty()) {
    user = tr("err.generic");
  } else if (embed.in_flight.load()) {
    user = raw;
  } else {
    try {
      user = py_call_s1(embed, "userize_message", raw);
    } catch (const std::exception&) {
      user = tr("err.generic");
    }
  }
  pending_error = user;
  push_status(MsgError, user);
  ++errors_shown;
}

std::string App::localize_message(const std::string& raw) {
  if (raw.empty()) return tr("err.generic");
  try {
    return py_call_s1(embed, "userize_message", raw);
  } catch (const std::exception&) {
    return tr("err.generic");
  }
}

void App::note_py_status(const std::string& text) {
  if (text.empty() || text == last_py_status) return;
  last_py_status = text;
  static const char* const kRuntimeFailures[] = {"运行包未发布", "Runtime package for platform",
                                                 "运行环境同步失败", "Failed to sync the runtime"};
  bool error = text == tr("err.conn.failed") || text == tr("err.conn.lost");
  for (const char* f : kRuntimeFailures)
    if (text.find(f) != std::string::npos) error = true;
  push_status(error ? MsgError : MsgInfo, text);
}

std::string App::status() const { return messages.empty() ? std::string() : messages.back().text; }

void App::draw_message_bar() {
  if (!show_message_bar) return;
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 56), ImVec2(FLT_MAX, FLT_MAX));
  const std::string title = tr("win.message_bar") + "###msg_bar";
  // The default layout gives the bar a low node: its rows are fitted to it,
  // the collapsed bar in one row without a scrollbar, the history beside
  // the buttons over the bar's whole height.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 4));
  const ImGuiWindowFlags flags = message_bar_expanded ? 0 : ImGuiWindowFlags_NoScrollbar;
  const bool shown = dock::Begin(title.c_str(), &show_message_bar, flags);
  ImGui::PopStyleVar();
  if (shown) {
    const bool busy = booting || embed.in_flight.load() || gate_busy;
    if (message_bar_expanded) {
      ImGui::BeginGroup();
      if (ImGui::ArrowButton("##msg_expand", ImGuiDir_Down)) message_bar_expanded = false;
      if (busy) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", tr("msg.busy").c_str());
      }
      if (ImGui::SmallButton(tr("msg.clear").c_str())) {
        messages.clear();
        last_py_status.clear();
      }
      ImGui::EndGroup();
      ImGui::SameLine();
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4, 2));
      ImGui::BeginChild("##msg_hist", ImVec2(0, 0), true);
      if (messages.empty()) ImGui::TextDisabled("%s", tr("msg.empty").c_str());
      for (const StatusMsg& m : messages) draw_status_msg_line(m);
      if (message_bar_scroll) {
        ImGui::SetScrollHereY(1.0f);
        message_bar_scroll = false;
      }
      ImGui::EndChild();
      ImGui::PopStyleVar();
    } else {
      if (ImGui::ArrowButton("##msg_expand", ImGuiDir_Right)) message_bar_expanded = true;
      ImGui::SameLine();
      if (ImGui::SmallButton(tr("msg.clear").c_str())) {
        messages.clear();
        last_py_status.clear();
      }
      if (busy) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", tr("msg.busy").c_str());
      }
      ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      if (messages.empty()) ImGui::TextDisabled("%s", tr("msg.empty").c_str());
      else draw_status_msg_line(messages.back(), false);
    }
  }
  dock::End();
}

void App::draw_status_msg_line(const StatusMsg& msg, bool wrap) {
  std::time_t secs = std::chrono::system_clock::to_time_t(msg.time);
  std::tm local{};
  localtime_r(&secs, &local);
  ImGui::TextDisabled("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  ImGui::SameLine(0.0f, 8.0f);
  ImVec4 col(0.9f, 0.9f, 0.92f, 1.0f);
  if (msg.level == MsgWarning) col = ImVec4(1.0f, 0.85f, 0.3f, 1.0f);
  else if (msg.level == MsgError) col = kErrorText;
  ImGui::PushStyleColor(ImGuiCol_Text, col);
  ImGui::PushTextWrapPos(wrap ? 0.0f : -1.0f);
  ImGui::TextUnformatted(msg.text.c_str(), msg.text.c_str() + msg.text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// ---------------------------------------------------------------- boot overlay

void App::draw_boot_overlay() {
  if (!booting) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::SetNextWindowBgAlpha(0.72f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing;
  if (ImGui::Begin("##boot_overlay", nullptr, flags)) {
    // Clicks pass through to the windows below, which would then rise above
    // it; a modal dialog (an error during the boot) stays above it.
    if (ImGuiWindow* modal = ImGui::GetTopMostPopupModal()) ImGui::BringWindowToDisplayFront(modal);
    else ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 centre = vp->GetCenter();
    const ImVec2 c(centre.x, centre.y - 28);
    const float t = static_cast<float>(ImGui::GetTime() * 6.0);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < 12; ++i) {
      const float a = static_cast<float>(i) * 0.5235988f + t;
      const int alpha = (i + 1) * 255 / 12;
      dl->AddCircleFilled(ImVec2(c.x + 18 * std::cos(a), c.y + 18 * std::sin(a)), 3.2f,
                          IM_COL32(220, 220, 235, alpha));
    }
    std::string text = status();
    if (text.empty()) text = tr("status.connecting", "remote", current_remote);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    ImGui::SetCursorScreenPos(ImVec2(centre.x - size.x * 0.5f, centre.y + 8));
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
  }
  ImGui::End();
}

// ---------------------------------------------------------------- window titles

std::string App::tree_window_title(int k) const { return tr(kTreeTitleId[k]) + kTreeImguiId[k]; }

std::string App::props_window_title(int k) const { return tr(kPropsTitleId[k]) + kPropsImguiId[k]; }

}  // namespace lumra_gui
