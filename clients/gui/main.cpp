// lumra_gui: command line, start-up, frame loop with the default dock layout, shutdown.
//
// Index:
//   usage and command line
//   program directory
//   font
//   dock layout helpers
//   main: start-up, frame loop, shutdown
#include <GLFW/glfw3.h>
#include <malloc.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui/backends/imgui_impl_glfw.h>
#include <imgui/backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app.h"
#include "busy_cursor.h"
#include "click_times.h"
#include "imgui_ext/dock.h"
#include "imgui_ext/plot.h"
#include "imgui_ext/plot_gl.h"
#include "font_cache.h"
#include "font_check.h"
#include "font_texture.h"
#include "font_ranges.h"
#include "gui_py_bridge.h"
#include "huge_pages.h"
#include "input_replay.h"
#include "python_api.h"

#ifndef LUMRA_CJK_FONT_FILE
#define LUMRA_CJK_FONT_FILE "DroidSansFallbackFull.ttf"
#endif
#ifndef LUMRA_LATIN_FONT_FILE
#define LUMRA_LATIN_FONT_FILE "DejaVuSans.ttf"
#endif

namespace fs = std::filesystem;
using namespace lumra_gui;

namespace {

constexpr const char* kCjkFontFile = LUMRA_CJK_FONT_FILE;
constexpr const char* kLatinFontFile = LUMRA_LATIN_FONT_FILE;
constexpr const char* kLayoutFile = "imgui.lumra_gui.layout7.ini";
constexpr float kFontSize = 20.0f;

// ---------------------------------------------------------------- usage and command line

void print_usage(const char* argv0) {
  const std::string py = std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
  std::fprintf(stderr,
               "Usage: %s --config <path.yaml> --remote <name>\n"
               "  Config: ingest.remotes[], gui.fps, gui.gallium_driver,\n"
               "  gui.raster_colormap, gui.raster_method, gui.raster_wavelength_um,\n"
               "  gui.raster_grid_shape, gui.raster_padding, gui.message_bar_limit\n"
               "  (see clients/gui/assets/config.example.yaml).\n"
               "  Product remote: Quarnel.Public.Database.Readonly\n"
               "  (ACCESS \u2192 ensure_runtime download; no exe_dir native stage).\n"
               "  --remote selects ingest.remotes[].name (required; no ingest.active).\n"
               "  Requires: Python %s on PATH (same ABI) + pip install -r requirements.txt.\n"
               "  LUMRA_KEY optional (unset \u2192 lumra_wrapper.key beside the module;"
               " neither \u2192 packing/unpacking fail).\n"
               "  GUI zip does not bundle stdlib/site-packages.\n"
               "  DISPLAY required for OpenGL window (WSL: set DISPLAY / WSLg).\n"
               "  CJK font: <exe_dir>/assets/%s (hard-required).\n",
               argv0, py.c_str(), kCjkFontFile);
}

// Exits with 2 after the error line and the usage text.
[[noreturn]] void usage_error(const char* argv0, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  print_usage(argv0);
  std::exit(2);
}

struct Args {
  std::string config;
  std::string remote;
};

Args parse_args(int argc, char** argv) {
  const char* argv0 = argc > 0 ? argv[0] : "lumra_gui";
  if (argc < 2) usage_error(argv0, "error: --config is required (no env/default fallback)");
  Args a;
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage(argv0);
      std::exit(0);
    } else if (arg == "--config") {
      if (i + 1 >= argc) usage_error(argv0, "error: --config requires a path");
      a.config = argv[i + 1];
    } else if (arg == "--remote") {
      if (i + 1 >= argc) usage_error(argv0, "error: --remote requires a name");
      a.remote = argv[i + 1];
    } else {
      usage_error(argv0, "error: unknown argument: " + arg);
    }
  }
  if (a.config.empty()) usage_error(argv0, "error: --config is required (no env/default fallback)");
  if (a.remote.empty()) usage_error(argv0, "error: --remote is required (no ingest.active fallback)");
  return a;
}

// ---------------------------------------------------------------- program directory

// The running program's own file: argv[0] found through PATH would resolve
// against the working directory and give a wrong application root.
fs::path program_path(const char* argv0) {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !p.empty()) return p;
  return fs::weakly_canonical(fs::path(argv0), ec);
}

fs::path app_root_of(const fs::path& program_dir) {
  return program_dir.filename() == "build" ? program_dir.parent_path() : program_dir;
}

// ---------------------------------------------------------------- font

// The file's bytes in memory the atlas may own and free, once the whole font
// has been checked against the ranges it is loaded for; null when the file
// cannot be read or the font is damaged (the atlas would read outside it).
void* read_font(const std::string& path, const ImWchar* ranges, int* size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || data.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  if (!font_file_sound(reinterpret_cast<const unsigned char*>(data.data()), data.size(), ranges))
    return nullptr;
  void* owned = IM_ALLOC(data.size());
  std::memcpy(owned, data.data(), data.size());
  *size = static_cast<int>(data.size());
  return owned;
}

enum class FontLoad { ok, latin_failed, cjk_failed };

// The Latin font (the library's own font when its file is missing), then the
// CJK font merged into it; the built atlas comes from the user's cache when it
// holds these fonts.
FontLoad load_fonts(const std::string& cjk_path, const std::string& latin_path) {
  ImGuiIO& io = ImGui::GetIO();
  int size = 0;
  std::error_code ec;
  if (fs::exists(latin_path, ec)) {
    void* latin = read_font(latin_path, latin_ranges(), &size);
    if (!latin) return FontLoad::latin_failed;
    io.Fonts->AddFontFromMemoryTTF(latin, size, kFontSize, nullptr, latin_ranges());
  } else {
    ImFontConfig cfg;
    cfg.SizePixels = kFontSize;
    io.Fonts->AddFontDefault(&cfg);
  }
  void* cjk = read_font(cjk_path, cjk_ranges(), &size);
  if (!cjk) return FontLoad::cjk_failed;
  ImFontConfig merge;
  merge.MergeMode = true;
  if (!io.Fonts->AddFontFromMemoryTTF(cjk, size, kFontSize, &merge, cjk_ranges()) ||
      !build_font_atlas(io.Fonts, font_cache_dir()))
    return FontLoad::cjk_failed;
  return FontLoad::ok;
}

// ---------------------------------------------------------------- dock layout helpers

void apply_default_dock_layout(ImGuiID dock_id) {
  dock::DockBuilderRemoveNode(dock_id);
  dock::DockBuilderAddNode(dock_id, dock::DockNodeFlags_DockSpace);
  dock::DockBuilderSetNodeSize(dock_id, ImGui::GetMainViewport()->WorkSize);
  ImGuiID bottom = 0, rest = 0, left = 0, rest2 = 0, right = 0, centre = 0;
  dock::DockBuilderSplitNode(dock_id, ImGuiDir_Down, 0.12f, &bottom, &rest);
  dock::DockBuilderSplitNode(rest, ImGuiDir_Left, 0.22f, &left, &rest2);
  dock::DockBuilderSplitNode(rest2, ImGuiDir_Right, 0.30f, &right, &centre);
  for (const char* w : {"连接###conn", "###tree_mat", "###tree_geo", "###tree_films"})
    dock::DockBuilderDockWindow(w, left);
  for (const char* w : {"###props_mat", "###props_geo", "###props_films"}) dock::DockBuilderDockWindow(w, right);
  dock::DockBuilderDockWindow("消息栏###msg_bar", bottom);
  dock::DockBuilderFinish(dock_id);
}

void purge_vis_window_settings() { dock::PurgeWindowSettings("vis_"); }

// The frame's clear, painting each pixel once: the area of the dock space
// gets what the host window's background made of it (the host and the docked
// panels draw none, so this is their background), the strip above it (the menu
// bar) the base colour that showed through there.
void clear_frame(int width, int height) {
  const ImVec4 base(0.1f, 0.1f, 0.12f, 1.0f);
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  const float a = bg.w;
  const ImVec4 host(bg.x * a + base.x * (1.0f - a), bg.y * a + base.y * (1.0f - a), bg.z * a + base.z * (1.0f - a), 1.0f);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float scale = vp->Size.y > 0.0f ? static_cast<float>(height) / vp->Size.y : 1.0f;
  const int top = ImClamp(static_cast<int>((vp->WorkPos.y - vp->Pos.y) * scale + 0.5f), 0, height);
  // A clear of the whole framebuffer is the driver's cheap one; a scissored
  // clear is drawn as a quad, so only the strip gets one.
  glClearColor(host.x, host.y, host.z, host.w);
  glClear(GL_COLOR_BUFFER_BIT);
  if (top <= 0) return;
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, height - top, width, top);
  glClearColor(base.x, base.y, base.z, base.w);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

// For the program tests, a loaded machine: LUMRA_TEST_SLOW_DIALOG_FRAME seconds
// that the frame first drawing a dialog waits before its swap (0: none).
double slow_dialog_frame_seconds() {
  const char* text = std::getenv("LUMRA_TEST_SLOW_DIALOG_FRAME");
  return text ? std::max(0.0, std::atof(text)) : 0.0;
}

// The popups whose windows ImGui draws in this frame, each opened anew another one.
std::vector<std::pair<ImGuiID, int>> drawn_popups() {
  std::vector<std::pair<ImGuiID, int>> drawn;
  for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
    if (p.Window && p.Window->Active && !p.Window->Hidden) drawn.emplace_back(p.PopupId, p.OpenFrameCount);
  return drawn;
}

void glfw_error(int code, const char* text) { std::fprintf(stderr, "GLFW %d: %s\n", code, text); }

void ignore_recover_log(void*, const char*, ...) {}

}  // namespace

// ---------------------------------------------------------------- main

// Blocks from this size on get pages of their own, given back when freed. glibc's default
// raises the threshold to the largest block freed (up to 32 MiB), so the texts of a large
// object would stay in the heap after they go; below it, the arrays a view makes and drops
// again are taken from the heap without fresh pages. The heap keeps twice that at its top.
constexpr int kOwnPagesFrom = 16 << 20;

int main(int argc, char** argv) {
  lumra_support::start_with_huge_pages(argv);
  mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
  mallopt(M_TRIM_THRESHOLD, 2 * kOwnPagesFrom);
  const Args args = parse_args(argc, argv);

  const fs::path exe = program_path(argv[0]);
  const fs::path program_dir = exe.parent_path();
  const fs::path app_root = app_root_of(program_dir);

  PythonEmbed py;
  try {
    py.init(app_root.string());
    py_call_v2(py, "load_config", args.config, args.remote);
    const std::string driver = py.call_str("get_gallium_driver");
    if (setenv("GALLIUM_DRIVER", driver.c_str(), 1) != 0) {
      std::fprintf(stderr, "error: setenv GALLIUM_DRIVER failed\n");
      py.shutdown();
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: Python embed / config failed: %s\n", e.what());
    py.shutdown();
    return 1;
  }

  glfwSetErrorCallback(glfw_error);
  if (!glfwInit()) {
    std::fprintf(stderr, "error: glfwInit failed (DISPLAY set?)\n");
    py.shutdown();
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  GLFWwindow* window = glfwCreateWindow(1280, 800, "lumra_gui", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "error: glfwCreateWindow failed\n");
    glfwTerminate();
    py.shutdown();
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  lumra_gui::plot::CreateContext();
  dock::Initialize();
  static const std::string ini_path = (program_dir / kLayoutFile).string();
  ImGui::GetIO().IniFilename = ini_path.c_str();
  ImGui::StyleColorsDark();

  auto fail_ui = [&](const char* fmt, const std::string& what) {
    std::fprintf(stderr, fmt, what.c_str());
    lumra_gui::plot::DestroyContext();
    dock::Shutdown();
    ImGui::DestroyContext();
    py.shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 1;
  };
  const std::string font_path = (program_dir / "assets" / kCjkFontFile).string();
  std::error_code ec;
  if (!fs::is_regular_file(font_path, ec)) return fail_ui("error: CJK font not found (required): %s\n", font_path);
  const std::string latin_path = (program_dir / "assets" / kLatinFontFile).string();
  switch (load_fonts(font_path, latin_path)) {
    case FontLoad::ok:
      break;
    case FontLoad::latin_failed:
      return fail_ui("error: failed to load Latin font: %s\n", latin_path);
    case FontLoad::cjk_failed:
      return fail_ui("error: failed to load CJK font: %s\n", font_path);
  }

  ImGui_ImplGlfw_InitForOpenGL(window, true);
  XInput x_input;
  ImGui_ImplOpenGL3_Init("#version 330");
  lumra_gui::upload_font_texture();
  lumra_gui::plot::UseOpenGL3Textures();

  // The plot context and the font texture go while the renderer still runs.
  BusyCursor busy;
  busy.start(window, &py.in_flight);

  auto shutdown_ui = [&] {
    busy.stop();
    lumra_gui::plot::DestroyContext();
    lumra_gui::release_font_texture();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    dock::Shutdown();
    ImGui::DestroyContext();
    py.shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
  };

  {
    App app(py);
    try {
      app.start(args.config, args.remote, exe.string());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: start failed: %s\n", e.what());
      shutdown_ui();
      return 1;
    }

    // Every event waits in the replay and reaches ImGui at the start of a frame,
    // in its order (see input_replay.h), stamped with when and where it was
    // made. No events are polled before.
    InputReplay& input_queue = app.input_queue;
    queue_window_input(window, x_input, input_queue);
    input_queue.clock = glfwGetTime;
    input_queue.double_click_time = ImGui::GetIO().MouseDoubleClickTime;
    input_queue.double_click_dist = ImGui::GetIO().MouseDoubleClickMaxDist;
    app.click_clock = glfwGetTime;
    const double period = 1.0 / app.fps;
    double planned = glfwGetTime();
    const double slow_dialog_frame = slow_dialog_frame_seconds();
    std::vector<std::pair<ImGuiID, int>> popups_drawn;  // by the frame before
    static bool purged_vis_on_boot = false;
    static int persist_n = 0;
    static bool default_layout_done = false;

    while (true) {
      busy.turn();
      // Set only by the error dialog's "close without saving".
      if (glfwWindowShouldClose(window)) {
        if (!app.should_close_blocked()) break;
        glfwSetWindowShouldClose(window, GLFW_FALSE);
      }
      if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) {
        wait_for_input(x_input, window, 0.1);
        app.poll_boot();
        // The input waits for the window; a close request (from the task bar) with none before it does not.
        if (input_queue.iconified_frame().close && !app.should_close_blocked()) break;
        continue;
      }
      note_waiting_presses(x_input, window);
      glfwPollEvents();
      // A dialog due and not yet on the screen lets only the input made before it through.
      const FrameInput input = input_queue.next_frame();
      // A close request (the window's close button) waits for what was typed before it.
      if (input.close && !app.should_close_blocked()) break;

      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      give_to_imgui(input, ImGui::GetIO());
      ImGui::NewFrame();
      input_queue.pointer_seen(ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y);
      app.left_click_time = count_clicks(input, ImGui::GetIO());
      const long raised_before = input_queue.dialogs_raised();
      const double frame_start = glfwGetTime();

      const ImGuiID dock_id = ImGui::GetID("LumraMainDock");
      dock::DockSpaceOverViewport(dock_id, ImGui::GetMainViewport());
      app.editor_dock_id = dock_id;

      bool layout_changed = false;
      if (!purged_vis_on_boot) {
        purged_vis_on_boot = true;
        purge_vis_window_settings();
        layout_changed = true;
      }
      if (app.consume_layout_reset()) {
        apply_default_dock_layout(dock_id);
        purge_vis_window_settings();
        app.editor_dock_always = true;
        // The rebuilt centre would show its first editor and hand it the focus.
        app.editor_focus_request = app.focused_editor_id;
        layout_changed = true;
      } else if (!default_layout_done) {
        dock::DockNode* node = dock::DockBuilderGetNode(dock_id);
        if (!node || !node->IsSplitNode()) {
          apply_default_dock_layout(dock_id);
          layout_changed = true;
        }
        default_layout_done = true;
      }

      try {
        app.draw();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "frame error: %s\n", e.what());
        // Close what the interrupted drawing left open, so the frame still renders.
        ImGui::ErrorCheckEndFrameRecover(ignore_recover_log);
      }

      // "Close without saving" of the error dialog: the next test of the flag closes.
      if (app.dirty_prompt.close_discard) glfwSetWindowShouldClose(window, GLFW_TRUE);
      if (layout_changed) ImGui::SaveIniSettingsToDisk(ImGui::GetIO().IniFilename);
      if (persist_n < 3 && ++persist_n == 3) ImGui::SaveIniSettingsToDisk(ImGui::GetIO().IniFilename);

      ImGui::Render();
      int w = 0, h = 0;
      glfwGetFramebufferSize(window, &w, &h);
      glViewport(0, 0, w, h);
      clear_frame(w, h);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      ShownFrame shown = shown_frame(0);
      std::vector<std::pair<ImGuiID, int>> drawn = drawn_popups();
      const bool new_popup = std::any_of(drawn.begin(), drawn.end(), [&](const auto& p) {
        return std::find(popups_drawn.begin(), popups_drawn.end(), p) == popups_drawn.end();
      });
      popups_drawn.swap(drawn);
      if (new_popup && slow_dialog_frame > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(slow_dialog_frame));
      glfwSwapBuffers(window);
      shown.shown_at = glfwGetTime();
      input_queue.shown(std::move(shown));
      // A stamp among the events from now on: one sent without its own is judged by it.
      if (new_popup || input_queue.dialogs_raised() != raised_before) read_clock_now(x_input, window);
      // An open that ended in this frame lasts until what it opened is drawn.
      if (app.last_open_end >= frame_start) app.last_open_end = glfwGetTime();

      const double next = planned + period;
      const double now = glfwGetTime();
      if (now < next && !input_queue.waiting()) {
        wait_for_input(x_input, window, next - now);
        planned = next;
      } else if (now > next + period) {
        planned = now;
      } else {
        planned = next;
      }
    }
  }  // App destroyed here, with the context current and the backends up

  shutdown_ui();
  return 0;
}
