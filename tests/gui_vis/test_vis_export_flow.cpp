// The pending export: the start from the menu (names, extensions), the save
// dialog opened by the tick, and the commit with its messages, against a
// canned session and files in a temporary directory.
#include "dock_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "app.h"
#include "canned_session.h"
#include "file_picker.h"
#include "i18n.h"
#include "imgui_ext/plot.h"
#include "workspace_fixtures.h"

using namespace lumra_gui;
using canned::Canned;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened also reads as an
// empty string, so a test for an empty file must check that it exists.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixture for exports without any UI: a test adds an editor, calls start, commits, and then looks
// at the file, the last message and the pending state. The session is canned, so replies and
// failures are set per test.
class ExportFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n_set_language("en");
    // The tests compare whole messages, so the wording is fixed here instead of depending on the
    // shipped translations.
    i18n_load_bundle(R"({"export.ok":"Exported to {path}","export.err.write":"Export failed: {detail}",)"
                     R"("export.err.no_editor":"No editor to export","export.err.no_path":"No export path chosen",)"
                     R"("err.generic":"Something went wrong"})");
    // Process id and test name keep test processes that run side by side out of each other's
    // files.
    dir = fs::temp_directory_path() / ("lumra_vis_export_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended early may have left under the same name; the checks that no
    // file was written rely on an empty directory.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // With meta false the document has no entry in doc_meta, which is a different case from an entry
  // with an empty name. The document's id is "d" followed by the editor's id.
  VisEditor& add(const std::string& id, const std::string& kind, const std::string& doc_name = "",
                 bool meta = true) {
    if (meta) {
      DocMeta m;
      m.kind = kind;
      m.name = doc_name;
      app.doc_meta["d" + id] = m;
    }
    app.editors.push_back(ws::make(id, "d" + id, kind));
    return app.editors.back();
  }
  // Starts an export and fills in the path as the save dialog would.
  void start(const VisEditor& ed, App::PendingExportKind kind, const fs::path& target) {
    // This has to come first, because starting an export empties the path.
    app.begin_pending_export(ed, kind);
    std::snprintf(app.pending_export.path, sizeof app.pending_export.path, "%s", target.string().c_str());
    // The path is already chosen, so the request for the dialog is withdrawn.
    app.pending_export.open_requested = false;
  }
  // With no message posted the text is empty and level keeps its value. Callers therefore preset
  // level to something other than what they expect, so that a missing message cannot pass.
  std::string last_message(MsgLevel* level = nullptr) {
    if (app.messages.empty()) return "";
    if (level) *level = app.messages.back().level;
    return app.messages.back().text;
  }
  void expect_reset() {
    const PendingExport& p = app.pending_export;
    EXPECT_EQ(p.kind, 0);
    EXPECT_EQ(p.editor_id, "");
    EXPECT_EQ(p.path[0], '\0');
    EXPECT_FALSE(p.open_requested || p.modal_open);
    // Joined, the two are empty only if both are.
    EXPECT_EQ(p.default_name + p.extension, "");
  }

  // Declared before app, which is built from s.py.
  Canned s;
  App app{s.py};
  fs::path dir;
};

// The name is the cleaned document name plus a suffix for what is exported. A missing entry and an
// empty name both give "export". In "a/b. " the slash becomes an underscore and the trailing dot
// and space go, which leaves "a_b"; names outside ASCII stay. For Viz the suffix and extension
// follow the editor's kind and mode, while a payload is JSON.
TEST_F(ExportFlow, StartProposesNameAndExtension) {
  struct Case {
    const char* kind;
    const char* view_mode;
    const char* films_mode;
    const char* doc_name;
    bool meta;
    App::PendingExportKind what;
    const char* name;
    const char* ext;
  } cases[] = {
      {"material", "", "", "", true, App::ExportPrettyJson, "export_payload.json", ".json"},
      {"material", "", "", "", false, App::ExportViz, "export_nk.csv", ".csv"},
      {"material", "", "", "a/b. ", true, App::ExportPrettyJson, "a_b_payload.json", ".json"},
      {"material", "", "", "玻璃", true, App::ExportViz, "玻璃_nk.csv", ".csv"},
      {"geometry", "mesh3d", "", "g", true, App::ExportViz, "g.stl", ".stl"},
      {"geometry", "raster", "", "g", true, App::ExportViz, "g_eps.png", ".png"},
      {"films", "", "", "f", true, App::ExportViz, "f.stl", ".stl"},
      {"films", "", "layers_3d", "f", true, App::ExportViz, "f.stl", ".stl"},
      {"films", "", "coating_xz", "f", true, App::ExportViz, "f_xz.csv", ".csv"},
      {"films", "", "coating_stack", "f", true, App::ExportViz, "f_stack.csv", ".csv"},
      {"films", "", "flat", "f", true, App::ExportViz, "f_viz.bin", ".csv"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Editors pile up over the cases, so each gets an id of its own for the pending export to
    // refer to.
    VisEditor& e = add(std::to_string(n++), c.kind, c.doc_name, c.meta);
    e.geometry_view_mode = c.view_mode;
    e.films_mode = c.films_mode;
    std::snprintf(app.pending_export.path, sizeof app.pending_export.path, "old");  // dropped by the start
    app.begin_pending_export(e, c.what);
    const PendingExport& p = app.pending_export;
    EXPECT_EQ(p.kind, c.what) << c.kind << c.view_mode << c.films_mode;
    EXPECT_EQ(p.editor_id, e.id);
    EXPECT_EQ(p.default_name, c.name);
    EXPECT_EQ(p.extension, c.ext);
    EXPECT_TRUE(p.open_requested);
    EXPECT_FALSE(p.modal_open);
    EXPECT_EQ(p.path[0], '\0');
  }
}

TEST_F(ExportFlow, PrettyPayloadKeepsTheBytes) {
  // CR LF line ends and text outside ASCII would show any newline translation or re-encoding on
  // the way to the file.
  const std::string payload = "{\r\n  \"name\": \"玻璃 α\",\r\n  \"n\": 1.5\r\n}\r\n";
  s.reply("payload_json_pretty_doc", {payload});
  VisEditor& e = add("1", "material", "glass");
  const fs::path target = dir / "out.json";
  start(e, App::ExportPrettyJson, target);
  app.commit_pending_export();
  EXPECT_EQ(read_bytes(target), payload);
  // The payload is asked for once, by document id and not by editor id.
  EXPECT_EQ(ws::only(s.calls(), {"payload_json_pretty_doc"}), "payload_json_pretty_doc(d1)");
  MsgLevel level = MsgError;
  EXPECT_EQ(last_message(&level), "Exported to " + target.string());
  EXPECT_EQ(level, MsgInfo);
  expect_reset();
}

// An empty payload is a valid result: the file is created with no bytes, and no reply is prepared
// for the call.
TEST_F(ExportFlow, EmptyPayloadGivesAnEmptyFile) {
  VisEditor& e = add("1", "material");
  const fs::path target = dir / "empty.json";
  start(e, App::ExportPrettyJson, target);
  app.commit_pending_export();
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

// Each case stops the commit at another point: finding the editor, checking the path, calling the
// session, writing the file. In each the export ends with one of the error texts, no file, and a
// cleared pending state. Neighbouring cases expect different texts, so a message left from the
// case before cannot pass.
TEST_F(ExportFlow, FailuresArePostedAndWriteNothing) {
  struct Case {
    const char* name;
    bool remove_editor;
    bool empty_path;
    bool session_fails;
    bool call_in_flight;
    App::PendingExportKind what;
    const char* want;
  } cases[] = {
      {"editor closed", true, false, false, false, App::ExportPrettyJson, "No editor to export"},
      {"no path", false, true, false, false, App::ExportViz, "No export path chosen"},
      // The raised text goes through the session's wording (the canned one answers it unchanged).
      {"session raises", false, false, true, false, App::ExportPrettyJson,
       "Export failed: payload_json_pretty_doc: broke"},
      {"call in flight", false, false, false, true, App::ExportPrettyJson, "Export failed: Something went wrong"},
      {"writer refuses", false, false, false, false, App::ExportViz, "Export failed: material plot not ready"},
  };
  for (const Case& c : cases) {
    app.editors.clear();
    VisEditor& e = add("1", "material");
    const fs::path target = dir / "x.out";
    start(e, c.what, c.empty_path ? fs::path() : target);
    // The pending export holds the editor's id and not a pointer, so an editor closed while the
    // dialog is open shows up as a failed lookup. From here on e must not be used.
    if (c.remove_editor) app.editors.clear();
    if (c.session_fails) s.fail("payload_json_pretty_doc");
    if (c.call_in_flight) s.py.in_flight = true;
    s.calls();
    app.commit_pending_export();
    // Both switches go back before the checks, because the session is shared by the cases that
    // follow.
    s.py.in_flight = false;
    s.unfail("payload_json_pretty_doc");
    MsgLevel level = MsgInfo;
    const std::string msg = last_message(&level);
    EXPECT_EQ(msg, c.want) << c.name;
    EXPECT_EQ(level, MsgError) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
    const std::string calls = s.calls();
    if (c.session_fails) {
      EXPECT_NE(calls.find("userize_message(payload_json_pretty_doc: broke)"), std::string::npos) << calls;
    }
    // A failure drops the pending export just as success does; trying again means a new start from
    // the menu.
    expect_reset();
  }
}

// One row per wavelength, with numbers in short form: 1e-5f is written as 1e-05 and 0 as 0. The
// rows come from the editor's own arrays, so the session is not called.
TEST_F(ExportFlow, MaterialDataAsCsv) {
  VisEditor& e = add("1", "material", "glass");
  e.plot_ok = true;
  e.wl = {0.4f, 0.5f};
  e.n = {1.5f, 1.45f};
  e.k = {0, 1e-5f};
  const fs::path target = dir / "glass_nk.csv";
  start(e, App::ExportViz, target);
  app.commit_pending_export();
  EXPECT_EQ(read_bytes(target), "wl_um,n,k\n0.4,1.5,0\n0.5,1.45,1e-05\n");
  EXPECT_EQ(s.calls(), "");
}

// A mesh the session left a shape out of says so beside "exported"; other
// exports keep the plain line.
TEST_F(ExportFlow, MeshMessageJoinsTheStatusLine) {
  struct Case {
    const char* name;
    const char* kind;
    const char* mode;  // view mode of a geometry, films mode of a films editor
    const char* message;
    App::PendingExportKind what;
    MsgLevel level;
    const char* suffix;
  } cases[] = {
      {"mesh with message", "geometry", "mesh3d", "1 shape left out", App::ExportViz, MsgWarning,
       " — 1 shape left out"},
      {"mesh without message", "geometry", "mesh3d", "", App::ExportViz, MsgInfo, ""},
      {"films mesh with message", "films", "", "1 shape left out", App::ExportViz, MsgWarning,
       " — 1 shape left out"},
      {"films stack", "films", "coating_stack", "1 shape left out", App::ExportViz, MsgInfo, ""},
      {"payload of a mesh editor", "geometry", "mesh3d", "1 shape left out", App::ExportPrettyJson, MsgInfo, ""},
  };
  int n = 0;
  // Each editor gets a mesh with its message and also a stack, so what is exported decides the
  // outcome. Only an exported mesh that has a message turns the line into a warning with the
  // suffix; the stack and the payload ignore the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisEditor& e = add(std::to_string(n++), c.kind, "m");
    (e.kind == "geometry" ? e.geometry_view_mode : e.films_mode) = c.mode;
    e.mesh.valid = true;
    e.mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    e.mesh.indices = {0, 1, 2};
    e.mesh.message = c.message;
    e.stack_ok = true;
    e.stack_depths = {1};
    // n was already advanced when the editor was added, so the targets run m1, m2 and so on, and
    // no case finds the file of another.
    const fs::path target = dir / ("m" + std::to_string(n));
    start(e, c.what, target);
    app.commit_pending_export();
    MsgLevel level = MsgError;
    EXPECT_EQ(last_message(&level), "Exported to " + target.string() + c.suffix);
    EXPECT_EQ(level, c.level);
    EXPECT_TRUE(fs::exists(target));
  }
}

// ---------------------------------------------------------------- the tick and the dialog

class ExportTick : public ExportFlow {
 protected:
  // Adds the UI and plot contexts that drawing needs to the export fixture. The base goes first
  // here and last in TearDown.
  void SetUp() override {
    ExportFlow::SetUp();
    ctx_ = NewDockContext();
    plot::CreateContext();
  }
  void TearDown() override {
    plot::DestroyContext();
    DestroyDockContext(ctx_);
    ExportFlow::TearDown();
  }
  ImGuiContext* ctx_ = nullptr;
};

TEST_F(ExportTick, NothingPendingNothingOpens) {
  Frame([this] { app.draw_vis_editors(); });
  EXPECT_FALSE(picker_internal::state().save_mode);
  expect_reset();
}

// The tick turns open_requested into modal_open, so later ticks poll the dialog instead of opening
// it again. Nobody answers the dialog here, so the export stays pending.
TEST_F(ExportTick, TheTickOpensTheDialogOnceAndPollsIt) {
  VisEditor& e = add("1", "films", "stack");
  e.films_mode = "coating_stack";
  app.begin_pending_export(e, App::ExportViz);
  Frame([this] { app.draw_vis_editors(); });
  EXPECT_FALSE(app.pending_export.open_requested);
  EXPECT_TRUE(app.pending_export.modal_open);
  EXPECT_TRUE(picker_internal::state().save_mode);
  // Document name "stack", suffix "_stack" and extension ".csv" make up the proposed name.
  EXPECT_STREQ(picker_internal::state().filename, "stack_stack.csv");
  Frame([this] { app.draw_vis_editors(); });
  EXPECT_TRUE(app.pending_export.modal_open);
  EXPECT_EQ(app.pending_export.kind, App::ExportViz);
  // A new start replaces the pending export and opens the dialog afresh.
  VisEditor* again = app.find_editor("1");
  ASSERT_NE(again, nullptr);
  // Started while the first dialog is still open: the next tick must show the new proposal, not
  // the old file name.
  app.begin_pending_export(*again, App::ExportPrettyJson);
  Frame([this] { app.draw_vis_editors(); });
  EXPECT_STREQ(picker_internal::state().filename, "stack_payload.json");
  EXPECT_EQ(app.pending_export.kind, App::ExportPrettyJson);
}

}  // namespace
