// The property window: title, per-frame validation and its marks, Save,
// read-only state, comment filter and the view parameter tab.
#include <cstring>
#include <string>

#include "props_fixture.h"

namespace {

using props::hash_path;
using props::PropsTest;

// Draws the property window against scripted session replies and checks what the user would see
// and what the session is asked. Tests open a kind (0 material, 1 geometry, 2 films), run a few
// frames so that replies reach the screen, empty the record of calls, act by mouse or keyboard,
// and then read the frame's text, its vertices or the new calls. Tooltip tests depend on the
// window's width, which is set before the document is opened. This colour is the background by
// which marked fields are recognised among the vertices.
const ImVec4 kMarkedBg(0.45f, 0.12f, 0.10f, 0.90f);

// An empty `shown` or `not_shown` turns that text check off, and `thermal_error` is compared for
// materials alone.
struct ValidationCase {
  const char* name;
  int kind;
  const char* reply;
  int marked_fields;     // text fields drawn on the marked background
  const char* shown;     // a text the frame shows, or ""
  const char* not_shown; // a text it does not show, or ""
  bool saves;
  bool thermal_error;
};

class ValidationTest : public PropsTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationTest, MarksMessageAndSave) {
  const ValidationCase& c = GetParam();
  open(c.kind);
  s.reply("validate_doc", {c.reply});
  // The reply has to be in place before these frames, as validation runs while the window is
  // drawn.
  frames(2);
  // A filled rectangle with square corners has 4 vertices, so two marked fields give 8 / 4 = 2.
  EXPECT_EQ(vertices_in(kMarkedBg) / 4, c.marked_fields) << log();
  if (*c.shown) { EXPECT_TRUE(logged(c.shown)) << "[" << log() << "]" << log().size(); }
  if (*c.not_shown) { EXPECT_FALSE(logged(c.not_shown)) << log(); }
  if (c.kind == 0) {
    EXPECT_EQ(app.material_form.thermal_error, c.thermal_error);
  }
  s.calls();
  // The record was emptied just before, so a save_doc found below comes from this click. An
  // invalid document must send none.
  click(hash_path(tab_id("属性"), {"保存"}));
  EXPECT_EQ(props::only(calls(), {"save_doc"}).size(), c.saves ? 1u : 0u);
}

// A reply without "ok" blocks saving even when its error list is empty. An error's own message is
// preferred: "shapes[1].material" shows "no material", while "a.material" with an empty message
// falls back to "geometry invalid". "layers.x" with an empty message shows no fallback text, yet
// still blocks saving. The names become part of the test names, so they must be unique and use
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, ValidationTest,
    ::testing::Values(
        ValidationCase{"valid", 0, R"({"ok":true,"errors":[]})", 0, "", "", true, false},
        ValidationCase{"no_ok_key", 0, R"({"errors":[]})", 0, "", "", false, false},
        ValidationCase{"name_then_message", 0,
                       R"({"ok":false,"errors":[{"path":"name","message":""},{"path":"x","message":"second one"}]})",
                       1, "second one", "", false, false},
        ValidationCase{"tags", 0, R"({"ok":false,"errors":[{"path":"tags","message":"bad tag"}]})", 1, "bad tag", "",
                       false, false},
        ValidationCase{"name_and_tags", 0,
                       R"({"ok":false,"errors":[{"path":"name","message":"n"},{"path":"tags","message":"t"}]})", 2,
                       "", "", false, false},
        ValidationCase{"thermal", 0, R"({"ok":false,"errors":[{"path":"thermal_dispersion","message":"th"}]})", 0,
                       "th", "", false, true},
        ValidationCase{"relative_air", 0, R"({"ok":false,"errors":[{"path":"relative_air","message":"air"}]})", 1,
                       "air", "", false, false},
        ValidationCase{"shapes_without_message", 1, R"({"ok":false,"errors":[{"path":"shapes","message":""}]})", 0,
                       "geometry invalid", "", false, false},
        ValidationCase{"child_material", 1,
                       R"({"ok":false,"errors":[{"path":"shapes[1].material","message":"no material"}]})", 0,
                       "no material", "geometry invalid", false, false},
        ValidationCase{"a_material", 1, R"({"ok":false,"errors":[{"path":"a.material","message":""}]})", 0,
                       "geometry invalid", "", false, false},
        ValidationCase{"layers", 2, R"({"ok":false,"errors":[{"path":"layers","message":""}]})", 0, "films invalid",
                       "", false, false},
        ValidationCase{"layer_two", 2, R"({"ok":false,"errors":[{"path":"layers[2]","message":"depth"}]})", 0,
                       "depth", "films invalid", false, false},
        ValidationCase{"layers_dot_marks_nothing", 2, R"({"ok":false,"errors":[{"path":"layers.x","message":""}]})",
                       0, "", "films invalid", false, false}),
    [](const ::testing::TestParamInfo<ValidationCase>& i) { return std::string(i.param.name); });

// Three frames must give three pairs, with the shell sent before the validation so that the
// session judges the current name, tags and comment. On the other tab neither call is made.
TEST_F(PropsTest, ShellAndValidationOncePerFrameOnlyOnThePropertiesTab) {
  open(0);
  frames(2);
  s.calls();
  frames(3);
  EXPECT_EQ(props::joined(props::only(calls(), {"set_shell", "validate_doc"})),
            "set_shell(material|||) validate_doc(material) set_shell(material|||) validate_doc(material) "
            "set_shell(material|||) validate_doc(material)");
  press(tab_id("可视化"));
  // Drops the calls made while the tabs were being switched; the next three frames must then be
  // silent.
  s.calls();
  frames(3);
  EXPECT_TRUE(props::only(calls(), {"set_shell", "validate_doc"}).empty());
}

// The reply would mark the name and show "bad", and the first two frames run with it in place.
// Once a call is in flight the window must neither ask again nor go on showing the earlier result.
TEST_F(PropsTest, CallInFlightSkipsValidationAndMarksNothing) {
  open(0);
  s.reply("validate_doc", {R"({"ok":false,"errors":[{"path":"name","message":"bad"}]})"});
  frames(2);
  s.calls();
  app.embed.in_flight = true;
  frames(2);
  // No frame is drawn after the flag is reset, so the checks below still see the last frame drawn
  // with the call in flight.
  app.embed.in_flight = false;
  EXPECT_EQ(calls().size(), 0u);
  EXPECT_EQ(vertices_in(kMarkedBg), 0);
  EXPECT_FALSE(logged("bad"));
}

// A validation call that itself fails gives no verdict, and the document can still be saved: the
// press must send exactly one save_doc.
TEST_F(PropsTest, FailingValidationCountsAsValid) {
  open(0);
  s.fail("validate_doc");
  frames(2);
  s.calls();
  press(hash_path(tab_id("属性"), {"保存"}));
  EXPECT_EQ(props::only(calls(), {"save_doc"}).size(), 1u);
}

// The star needs `dirty` set and `zero_touch` clear. With both set the title stays "M"; with
// `dirty` alone it becomes "M*".
TEST_F(PropsTest, TitleStarsOnlyTouchedUnsavedDocuments) {
  struct Case {
    bool dirty, zero_touch;
    const char* title;
  } cases[] = {{false, true, "M"}, {true, true, "M"}, {true, false, "M*"}};
  open(0);
  for (const Case& c : cases) {
    app.shells[0].dirty = c.dirty;
    app.shells[0].zero_touch = c.zero_touch;
    frames(2);
    EXPECT_TRUE(logged(c.title)) << log();
  }
}

TEST_F(PropsTest, WithoutDocumentOnlyTheHint) {
  // Chooses the films window without opening a document in it. The window must show its hint and
  // leave the session alone, even for validation.
  kind_ = 2;
  frames(2);
  EXPECT_TRUE(logged("未打开对象。从左树选择或菜单新建。"));
  EXPECT_EQ(calls().size(), 0u);
}

TEST_F(PropsTest, NameAndTagsMarkDirtyInTheShellOnly) {
  open(1);
  frames(2);
  s.calls();
  type(prop_id({"##name"}), "ab");
  EXPECT_STREQ(app.shells[1].name, "ab");
  // Two characters give two calls, so the mark is sent per edit and not once per document.
  EXPECT_EQ(props::only(calls(), {"mark_dirty"}).size(), 2u);
  EXPECT_TRUE(app.shells[1].dirty);
}

// Read-only blocks changes but not looking around: typing and Save must have no effect, while a
// click on the second layer still selects it and reads its fields.
TEST_F(PropsTest, ReadOnlyKeepsFieldsAndSaveInertButListsSelect) {
  open(2);
  app.writable = false;
  app.films_form.layer_labels = {"a", "b"};
  app.films_form.layer_sel = 0;
  // Repeats the labels already in the form, so that a reread of the list leaves both entries in
  // place.
  s.reply("films_layers_list_json", {R"({"labels":["a","b"]})"});
  frames(2);
  s.calls();
  click(prop_id({"##name"}));
  ImGui::GetIO().AddInputCharacter('x');
  frames(2);
  click(hash_path(tab_id("属性"), {"保存"}));
  // Checked before the next click, as the tooltip is there while the mouse rests on Save.
  EXPECT_TRUE(logged("cannot save: read-only")) << log();
  click(child_id("##films_layers", {1, "b"}), child("##films_layers"));
  // Read once and kept, because reading empties the record and two checks below need it.
  const auto c = calls();
  EXPECT_STREQ(app.shells[2].name, "");
  EXPECT_TRUE(props::only(c, {"mark_dirty", "save_doc"}).empty()) << props::joined(c);
  EXPECT_EQ(app.films_form.layer_sel, 1);
  EXPECT_EQ(props::joined(props::only(c, {"films_layer_fields_json"})), "films_layer_fields_json(1)");
}

// `writable` is false in both rows, so the reason depends on `connected`: a lost connection must
// be named as such and not as a read-only remote.
TEST_F(PropsTest, SaveRefusedWithoutWritingSaysWhyInItsTooltip) {
  struct Row {
    const char* name;
    bool connected;
    const char* tip;
    const char* other;  // the text not shown
  };
  const Row rows[] = {
      {"read-only remote", true, "cannot save: read-only", "cannot save: busy or down"},
      // The session answers a lost connection as not writable.
      {"connection lost", false, "cannot save: busy or down", "cannot save: read-only"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    open(0);
    app.connected = r.connected;
    app.writable = false;
    frames(2);
    s.calls();
    click(hash_path(tab_id("属性"), {"保存"}));
    EXPECT_TRUE(logged(r.tip)) << log();
    EXPECT_FALSE(logged(r.other));
    EXPECT_TRUE(props::only(calls(), {"save_doc"}).empty());
  }
}

TEST_F(PropsTest, CommentAtItsLimitRefusesTypingWithAWarning) {
  open(0);
  // Fills the text to its limit of 2047 bytes plus the terminator, so that a single further
  // character is one too many.
  std::memset(app.shells[0].comment, 'c', 2047);
  app.shells[0].comment[2047] = '\0';
  frames(2);
  ImGui::ActivateItem(hash_path(tab_id("属性"), {"##comment"}));
  frames(2);
  ImGui::GetIO().AddInputCharacter('x');
  frames(2);
  EXPECT_EQ(std::strlen(app.shells[0].comment), 2047u);
  // back() needs a message to exist, so the test stops here if the refusal was silent.
  ASSERT_FALSE(app.messages.empty());
  EXPECT_EQ(app.messages.back().text, "comment 超过 2047 字节上限，已拒绝输入");
  EXPECT_EQ(app.messages.back().level, lumra_gui::MsgWarning);
}

// Values below the minimum are raised to it: 0 and 1 become 3 for the mesh counts, and 1 becomes 2
// for the plot's points. The raised value must be in the form while the field is still active, and
// the view must have been sent.
TEST_F(PropsTest, ViewFieldsClampAndAreSentWithRecompute) {
  struct Case {
    int kind;
    const char* table;
    const char* id;
    const char* typed;
    int expect;
  } cases[] = {{1, "##vis_params", "##mesh_nu", "0", 3},
               {2, "##vis_films", "##fmesh_nv", "1", 3},
               {0, "##vis_mat", "##plot_n", "1", 2}};
  for (const Case& c : cases) {
    open(c.kind);
    frames(2);
    press(tab_id("可视化"));
    s.calls();
    type(vis_id(c.table, {c.id}), c.typed);
    // The point count of a material lives in its form, while the mesh counts live in the view of
    // the kind's shell; the id tells which of the two directions was typed.
    const int got = c.kind == 0 ? app.material_form.plot_n
                    : std::strcmp(c.id, "##mesh_nu") == 0 ? app.shells[c.kind].view.mesh_n_u
                                                          : app.shells[c.kind].view.mesh_n_v;
    EXPECT_EQ(got, c.expect) << c.id;
    EXPECT_FALSE(props::only(calls(), {"set_view"}).empty()) << c.id;
    // Ends the edit, so that the next case does not open its document with this field still
    // active.
    leave();
  }
}

// Moves on by one byte after a match, so overlapping matches count as well: "aa" is found twice in
// "aaa".
int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A label or button cut by a narrow window shows its whole text when hovered.
TEST_F(PropsTest, CutLabelsShowWholeInATooltip) {
  struct Case {
    int kind;
    const char* table;  // of the item; null: the tab's own
    const char* id;
    bool on_label;
    const char* text;
    float width;
    bool tip;
  };
  const Case cases[] = {
      {2, "##vis_films", "##fhm", true, "halfspace_margin (µm)", 220, true},
      {2, "##vis_films", "##fhm", true, "halfspace_margin (µm)", 1280, false},
      // The button lies below the table: a value column narrower than the button cuts nothing.
      {1, nullptr, "计算 boundingbox", false, "计算 boundingbox", 90, true},
      {1, nullptr, "计算 boundingbox", false, "计算 boundingbox", 200, false},
      {1, nullptr, "计算 boundingbox", false, "计算 boundingbox", 1280, false},
  };
  // The mouse rests over the left end of the row of item `id`: over the
  // row's label, or over the item itself.
  auto hover_row = [this](ImGuiID id, bool on_label) {
    ImGuiWindow* w = window();
    ImGui::FocusWindow(w);
    ImGui::SetFocusID(id, w);
    frame();
    const ImRect r = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
    ImGui::GetIO().MousePos = ImVec2((on_label ? w->WorkRect.Min.x : r.Min.x) + 4, r.GetCenter().y);
    frames(2);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.width));
    // Set before the document is opened, so that the first layout already has the width under
    // test.
    width_ = c.width;
    open(c.kind);
    frames(2);
    press(tab_id("可视化"));
    hover_row(c.table ? vis_id(c.table, {c.id}) : hash_path(tab_id("可视化"), {c.id}), c.on_label);
    // ImGui keeps a tooltip's window after it is hidden, so finding it by name is not enough:
    // Active tells whether it is shown now. Without this test a tooltip from an earlier case would
    // count.
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_EQ(tip && tip->Active, c.tip);
    // Once as the label, once more in the tooltip.
    EXPECT_EQ(count_of(log(), c.text), c.tip ? 2 : 1) << log();
  }
}

// At the width of the property window docked at 1280 x 800: a reference key
// shows whole in its tooltip beside the usage hint, a cut header, type or
// Categories field shows whole.
TEST_F(PropsTest, KeysAndCutHeadersShowWholeInATooltip) {
  struct Case {
    const char* name;
    int kind;
    const char* scope;  // of the row's items; null: none
    const char* id;
    const char* text;
    float width;
    bool tip;
  };
  const Case cases[] = {
      {"relative_air key", 0, nullptr, "##relative_air", "air_std_edlen_1994", 295, true},
      {"layer material key", 2, "films_layer_mat", "##films_layer_mat", "sio2_fused_const", 295, true},
      // The test font is narrower than the program's: a narrower window cuts the header.
      {"thermal header cut", 0, nullptr, "热光模型（可选）", "热光模型（可选）", 150, true},
      {"thermal header whole", 0, nullptr, "热光模型（可选）", "热光模型（可选）", 1280, false},
      {"type cut", 0, nullptr, "##mtype", "isotropic_dispersion", 295, true},
      {"type whole", 0, nullptr, "##mtype", "isotropic_dispersion", 1280, false},
      // The test font shows 常用 as two narrow fallback glyphs.
      {"Categories cut", 0, nullptr, "##tags", "glass,dielectric,常用", 200, true},
      {"Categories whole", 0, nullptr, "##tags", "glass,dielectric,常用", 1280, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    width_ = c.width;
    open(c.kind);
    // Fills the Categories field for each kind, though the two Categories cases are the ones that
    // look for this text.
    std::snprintf(app.shells[c.kind].tags, sizeof app.shells[c.kind].tags, "%s", "glass,dielectric,常用");
    if (c.kind == 0) {
      s.reply("material_fields_json", {R"({"type":"isotropic_dispersion","n_mode":"constant",)"
                                       R"("relative_air":"air_std_edlen_1994","ria":"relative"})"});
      app.reload_material_fields();
    } else {
      s.reply("films_layers_list_json", {R"({"labels":["L0"]})"});
      s.reply("films_layer_fields_json", {R"({"type":"coating","editable":true,"background_material":"sio2_fused_const"})"});
      app.reload_films_layers();
      // The layer must be selected before its fields are read, since that call carries the index
      // of the selected layer.
      app.films_form.layer_sel = 0;
      app.reload_films_layer_fields();
    }
    frames(2);
    // Some rows nest their items under an id of their own, such as "films_layer_mat"; without that
    // step the hash would name no item.
    ImGui::GetIO().MousePos = centre_of(c.scope ? prop_id({c.scope, c.id}) : prop_id({c.id}));
    frames(2);
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_EQ(tip && tip->Active, c.tip);
    // Once in the row, once more in the tooltip.
    EXPECT_EQ(count_of(log(), c.text), c.tip ? 2 : 1) << log();
    // Moves the mouse away and draws two frames, so that this tooltip is gone before the next case
    // looks for one.
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    frames(2);
  }
}

// A list entry cut by its list shows whole when hovered; a short one shows no tooltip.
TEST_F(PropsTest, CutListEntriesShowWholeInATooltip) {
  struct Case {
    int entry;
    const char* label;
    bool tip;
  } cases[] = {
      {0, "[0] box → sio2_substrate_block · sio2_fused_const", true},
      {1, "[1] a", false},
  };
  // Narrow enough to cut the long entry but not "[1] a". Both entries are in the same list, so the
  // width of the text is what decides.
  width_ = 295;
  open(1);
  s.reply("geometry_shapes_list_json",
          {R"({"is_collection":true,"dim":"3d","labels":["[0] box → sio2_substrate_block · sio2_fused_const","[1] a"]})"});
  s.reply("geometry_child_fields_json", {R"({"type":"sphere","editable":true})"});
  s.reply("geometry_nest_list_json", {R"({"ok":false})"});
  app.reload_geometry_shapes();
  app.reload_geometry_child_fields();
  app.reload_geometry_nest();
  frames(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ImGuiWindow* list = child("##geo_shapes");
    ASSERT_NE(list, nullptr);
    // The entry's left end: a cut entry reaches past its list.
    const ImVec2 centre = centre_of(hash_path(list->ID, {c.entry, c.label}), list);
    // The height comes from the entry and the horizontal position from the list. The middle of a
    // cut entry could lie beyond the list's visible part, where the mouse would not hover it.
    ImGui::GetIO().MousePos = ImVec2(list->InnerRect.Min.x + 10, centre.y);
    frames(2);
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_EQ(tip && tip->Active, c.tip);
    EXPECT_EQ(count_of(log(), c.label), c.tip ? 2 : 1) << log();
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    frames(2);
  }
}

}  // namespace

namespace {

// Two property windows as tabs of one dock node: only the shown one asks the
// session; a focus request shows the hidden one from the next frame on.
TEST_F(PropsTest, HiddenTabAsksNothingUntilRaised) {
  namespace dock = lumra_gui::dock;
  open(0);
  open(1);
  const ImGuiID node = ImHashStr("props_dock");
  // The node has to exist before windows are docked into it, and Finish applies the layout. The
  // windows are named by their "###" part, which is the whole of what ImGui hashes, so a changing
  // title does not lose the tab.
  dock::DockBuilderAddNode(node, dock::DockNodeFlags_DockSpace);
  dock::DockBuilderDockWindow("###props_mat", node);
  dock::DockBuilderDockWindow("###props_geo", node);
  dock::DockBuilderFinish(node);
  // One frame for both windows, as the fixture's own frame is not used here. The dock space is
  // submitted before them, so that the node is there when they begin.
  auto both = [this, node] {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    dock::DockSpaceOverViewport(node);
    app.draw_props(0);
    app.draw_props(1);
    ImGui::EndFrame();
  };
  // Gives the docking a few frames to settle on one visible tab before the calls are counted.
  for (int i = 0; i < 3; ++i) both();
  s.calls();
  both();
  // A single validation call in a frame where both windows are drawn shows that the hidden one
  // asks nothing.
  const auto first = props::only(calls(), {"validate_doc"});
  ASSERT_EQ(first.size(), 1u) << props::joined(first);
  const bool mat_shown = first[0] == "validate_doc(material)";
  // Which tab ends up in front is not assumed; the request goes to whichever one was hidden.
  app.props_focus_request = mat_shown ? 1 : 0;
  both();
  // The request takes effect during the frame before this, so its calls are dropped and the next
  // frame is the one measured.
  s.calls();
  both();
  EXPECT_EQ(props::joined(props::only(calls(), {"validate_doc"})),
            mat_shown ? "validate_doc(geometry)" : "validate_doc(material)");
  // The request must be used up, or it would raise the same window again and again.
  EXPECT_EQ(app.props_focus_request, -1);
}

}  // namespace

namespace {

// The lead byte gives the length, and the bytes after it must start with the bits 10. "材" is E6 9D
// 90: E6 shifted right by 4 is 14, so three bytes are expected. Cut after two of them, the string
// ends too early and the result is false, as it is for a stray continuation byte.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// A translated title too long for the title buffer is cut at a character
// boundary; the star and the "###" identity stay whole.
TEST_F(PropsTest, LongTitleKeepsItsIdentity) {
  std::string title;
  // 70 characters of three bytes make 210 bytes, well over the 159 the name may have.
  for (int i = 0; i < 70; ++i) title += "材";
  // The bundle is loaded before the window is first drawn, so the name never starts out from the
  // usual title.
  lumra_gui::i18n_load_bundle(R"({"win.props.material":")" + title + "\"}");
  open(0);
  // Unsaved and touched, so the star has to survive the cut as well.
  app.shells[0].dirty = true;
  app.shells[0].zero_touch = false;
  frames(2);
  const std::string name = window()->Name;
  EXPECT_LE(name.size(), 159u);
  // Keeps size() - 13 below from wrapping around on a shorter name.
  ASSERT_GE(name.size(), 13u);
  // The tail is 13 bytes: the star, "###" and the nine letters of props_mat. That leaves at most
  // 146 of the 159 bytes for the title, enough for 48 whole characters (144 bytes). A cut at byte
  // 146 would split the 49th, which the UTF-8 check would catch.
  EXPECT_EQ(name.substr(name.size() - 13), "*###props_mat");
  EXPECT_TRUE(valid_utf8(name)) << name;
  // rfind with position 0 tests the start of the name alone, so this asks whether the translated
  // title comes first.
  EXPECT_EQ(name.rfind("材", 0), 0u);
}

}  // namespace
