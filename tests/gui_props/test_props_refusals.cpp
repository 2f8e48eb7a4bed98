// Field edits refused while they are typed: the message on the property
// window's line and the field framed, the focus kept, the form read again
// once the field is left; buttons and structural actions keep the error
// dialog; and the editors of the document recomputed once per edit, a typed
// number's once its field is left or the typing pauses.
#include <string>
#include <vector>

#include "props_fixture.h"
#include "workspace_fixtures.h"

namespace {

using props::hash_path;
using props::joined;
using props::only;
using props::PropsTest;
using props::Seg;

// Plays typing, button presses and leaving a field against a scripted session whose calls can be
// made to fail, then checks where the refusal appears and which calls were sent. The fixture
// primes a form by kind (0 material, 1 geometry, 2 films), finds widgets by their ImGui id and
// counts error-coloured vertices around a field. Most tests loop over a table of cases on one
// shared app, so a case has to undo its failing setter and its stored refusal before the next one
// starts. Reading the calls empties their record, which is why tests read it just before the step
// they measure.
class RefusalTest : public PropsTest {
 protected:
  // The property window, then the recomputation App::draw runs after it.
  void draw() override {
    // The window goes first so that an edit made in this frame is already known when the due
    // recomputes run. In the reverse order a recompute would come a frame late.
    PropsTest::draw();
    app.run_due_recomputes();
  }

  // Replies are set before the reload calls, because those read them into the forms. Two frames
  // then draw the filled form, and the last read drops the calls made so far, so a test starts
  // with an empty record.
  void show(int k) {
    open(k);
    if (k == 0) {
      s.reply("material_fields_json", {kFormulaWindow});
      app.reload_material_fields();
    } else if (k == 1) {
      s.reply("geometry_shapes_list_json", {R"({"is_collection":true,"dim":"2d","labels":["c0"]})"});
      s.reply("geometry_child_fields_json", {R"({"type":"circle","editable":true,"radius":0.5})"});
      s.reply("geometry_nest_list_json", {R"({"ok":false})"});
      app.reload_geometry_shapes();
      app.reload_geometry_child_fields();
      app.reload_geometry_nest();
    } else {
      s.reply("films_layers_list_json", {R"({"labels":["g"]})"});
      s.reply("films_layer_fields_json",
              {R"({"type":"coating_group","editable":true,"repeat":1,"coatings":[{"label":"c","depth":0.0943}]})"});
      app.reload_films_layers();
      app.reload_films_layer_fields();
    }
    frames(2);
    s.calls();
  }

  // Rebuilds the id ImGui gives a nested widget: each path step is hashed with the id before it as
  // seed, integers as raw bytes and text as a string, like PushID does. For {"n", 1, "##c"} it
  // hashes "n", then the int 1, then "##c". The path must follow the window's own nesting exactly,
  // or the id matches no widget.
  ImGuiID widget(const std::vector<Seg>& path) const {
    ImGuiID id = prop_id({});
    for (const Seg& seg : path)
      id = seg.is_num ? ImHashData(&seg.num, sizeof seg.num, id) : ImHashStr(seg.text.c_str(), 0, id);
    return id;
  }

  // Characters typed into the field that is active, one a frame.
  void more(const std::string& text) {
    // One character a frame makes each keystroke an edit of its own, so a test can see the states
    // between. Nothing is activated here: the field must already have the focus, and the text is
    // added to what it holds.
    for (char c : text) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
      frame();
    }
  }

  // Vertices in the error colour on the field `id`, which has the keyboard focus.
  int framed(ImGuiID id) {
    // Returns -1 when the focus is elsewhere, so that both a check for "more than 0" and one for
    // "exactly 0" fail if the field lost it. The focus test must come first, since NavRectRel
    // describes the focused item and no other.
    ImGuiWindow* w = window();
    if (GImGui->NavId != id) return -1;
    // The stored rectangle is relative to the window, while vertices are in screen coordinates.
    // The 3 pixels take in a frame drawn just outside the field.
    ImRect r = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
    r.Expand(3.0f);
    // GetColorU32 applies the style's alpha and packs the colour as the draw list does, so the
    // vertices can be compared for equality.
    const ImU32 col = ImGui::GetColorU32(ImVec4(1.0f, 0.35f, 0.25f, 1.0f));
    int n = 0;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.col == col && r.Contains(v.pos)) ++n;
    return n;
  }

  // The form's reply once the session has stored `a` as the first coefficient; the second stays
  // 0.2. to_string writes six decimals, so 1.82 becomes 1.820000.
  static std::string coefficient_stored(float a) {
    return R"({"type":"isotropic_dispersion","n_mode":"formula","n_formula":"f1","formulas":[{"name":"f1"}],)"
           R"("n_coefficients":[)" +
           std::to_string(a) + R"(,0.2],"n_coeff_names":["A","B"]})";
  }

  // Coefficients 1.5 and 0.2, and a closed wavelength window from 0.4 to 3. The bound cases rest
  // on these limits: 0.4 typed as the upper bound equals the lower one and is refused, as is 9
  // typed as the lower bound.
  static constexpr const char* kFormulaWindow =
      R"({"type":"isotropic_dispersion","n_mode":"formula","n_formula":"f1","formulas":[{"name":"f1"}],)"
      R"("n_coefficients":[1.5,0.2],"n_coeff_names":["A","B"],"n_wl_min_unbounded":false,)"
      R"("n_wl_max_unbounded":false,"n_wl_min":0.4,"n_wl_max":3})";
};

// The three texts are typed one after another into the same field. For the window bound, "0.4" is
// refused, "0.45" is accepted and sent as 0.449999988, its float value in nine digits, and
// "0.45e-9" falls below the lower bound and is refused again. For the coefficient the field reads
// 3, then 37, then 379, with the setter failing at the first and last step.
TEST_F(RefusalTest, RefusedWhileTypedStaysOnTheLineUntilTheFieldIsLeft) {
  struct Case {
    const char* name;
    int kind;
    std::vector<Seg> widget;
    const char* failing;  // the setter the session refuses; "" when the window refuses the value itself
    const char* refused;  // typed first, refused
    const char* accepted; // typed on, sent and accepted
    const char* again;    // typed on, refused again, then the field is left
    const char* message;
    const char* sent;     // the accepted send
    const char* reread;   // the form's reader after the field was left
  } cases[] = {
      {"coating_depth", 2, {"##films_coat_d"}, "set_films_layer_field", "0", ".2", "5",
       "set_films_layer_field: broke", "set_films_layer_field(0|coatings.0.depth|0.200000003)",
       "films_layer_fields_json"},
      {"coefficient", 0, {"n", 1, "##c"}, "set_material_field", "3", "7", "9", "set_material_field: broke",
       "set_material_field(n.coeff.1|37)", "material_fields_json"},
      {"window_bound", 0, {"n", "##wlmax_n"}, "", "0.4", "5", "e-9", "wl order",
       R"(set_material_field(n.wl_window|{"wl_min_unbounded":false,"wl_max_unbounded":false,"wl_min":0.400000006,"wl_max":0.449999988}))",
       "material_fields_json"},
      {"shape_number", 1, {"geo_child_fields", "##geo_r"}, "set_geometry_child_field", "0", ".3", "0",
       "set_geometry_child_field: broke", "set_geometry_child_field(0|radius|0.300000012)",
       "geometry_child_fields_json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.kind);
    const ImGuiID id = widget(c.widget);
    // An empty name means that no setter has to fail: the window finds the wrong order of the
    // bounds by itself.
    if (*c.failing) s.fail(c.failing);
    type(id, c.refused);
    frame();
    // An empty pending_error means that no dialog was asked for. With the active id unchanged, the
    // user can go on typing to correct the value.
    EXPECT_EQ(app.pending_error, "");
    EXPECT_EQ(ImGui::GetActiveID(), id);
    EXPECT_TRUE(logged(c.message)) << log();
    EXPECT_GT(framed(id), 0);

    if (*c.failing) s.unfail(c.failing);
    s.calls();
    more(c.accepted);
    frame();
    EXPECT_EQ(ImGui::GetActiveID(), id);
    // Keeps the setters and drops the other calls of these frames. Typing ".2" passes through "0."
    // on the way to "0.2" and may send more than once, so the last send is the one compared.
    const std::vector<std::string> sent = only(calls(), {"set_films_layer_field", "set_material_field",
                                                         "set_geometry_child_field"});
    // back() on an empty vector is undefined, so the test has to stop here if nothing was sent.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), c.sent);
    EXPECT_FALSE(logged(c.message)) << log();
    EXPECT_EQ(framed(id), 0);

    if (*c.failing) s.fail(c.failing);
    more(c.again);
    // Emptied after the typing and before the field is left, so that a reread found below can come
    // only from leaving it.
    s.calls();
    leave();
    EXPECT_EQ(joined(only(calls(), {c.reread})).empty(), false) << "the form was not read again";
    EXPECT_TRUE(logged(c.message)) << log();
    EXPECT_EQ(app.pending_error, "");
    if (*c.failing) s.unfail(c.failing);
    // The app outlives the case; a refusal left here would still be stored when the next case
    // starts.
    app.field_refusal = lumra_gui::FieldRefusal{};
  }
}

TEST_F(RefusalTest, RefusalIsShownRightUnderItsField) {
  struct Case {
    const char* name;
    int kind;
    std::vector<Seg> widget;
    const char* failing;
    const char* typed;
    const char* message;
  } cases[] = {
      {"coating_depth", 2, {"##films_coat_d"}, "set_films_layer_field", "0", "set_films_layer_field: broke"},
      {"coefficient", 0, {"n", 1, "##c"}, "set_material_field", "3", "set_material_field: broke"},
      {"window_lower_bound", 0, {"n", "##wlmin_n"}, "", "9", "wl order"},
      {"shape_number", 1, {"geo_child_fields", "##geo_r"}, "set_geometry_child_field", "-0.3",
       "set_geometry_child_field: broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.kind);
    const ImGuiID id = widget(c.widget);
    if (*c.failing) s.fail(c.failing);
    type(id, c.typed);
    frame();
    ImGuiWindow* w = window();
    ASSERT_EQ(GImGui->NavId, id);
    // Taken while the field has the focus and kept by value, because the window's navigation
    // rectangle may describe something else once the field is left.
    const ImRect field = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
    // Error-coloured glyphs in the line below the field, beside nothing else.
    const auto under = [&] {
      const ImU32 col = ImGui::GetColorU32(ImVec4(1.0f, 0.35f, 0.25f, 1.0f));
      // Starts 3 pixels below the field, just where the area searched by framed() ends, so the
      // frame's lower edge is not taken for text. With a 13 pixel font the band ends 34 pixels
      // below the field.
      const ImRect band(field.Min.x, field.Max.y + 3, field.Max.x + 400, field.Max.y + 2 * ImGui::GetFontSize() + 8);
      int n = 0;
      for (const ImDrawVert& v : w->DrawList->VtxBuffer)
        if (v.col == col && band.Contains(v.pos)) ++n;
      return n;
    };
    // Counts the message in the frame's text, so that a second copy elsewhere in the window fails
    // the test too.
    const auto shown = [&] {
      int n = 0;
      for (size_t at = log().find(c.message); at != std::string::npos; at = log().find(c.message, at + 1)) ++n;
      return n;
    };
    EXPECT_GT(under(), 0);
    EXPECT_EQ(shown(), 1) << log();
    leave();
    // The setter goes on failing until the field has been left, so a send made on leaving would be
    // refused as well.
    if (*c.failing) s.unfail(c.failing);
    EXPECT_GT(under(), 0) << "the message left its field once the field was left";
    EXPECT_EQ(shown(), 1) << log();
    // With the refusal cleared the band must become empty, which shows that the glyphs counted
    // above belonged to the message.
    app.field_refusal = lumra_gui::FieldRefusal{};
    frame();
    EXPECT_EQ(under(), 0);
  }
}

// The property window, then the dialogs: the save-as dialog is answered.
class RefusalDialogsTest : public RefusalTest {
 protected:
  // Extends the frame by the dialogs, without which the save-as case would have nothing to take
  // its Enter key.
  void draw() override {
    RefusalTest::draw();
    app.draw_modals();
  }
};

// A refusal holds until its document is saved or read again; another
// document's save and a refresh that keeps the unsaved edits keep it.
TEST_F(RefusalDialogsTest, RefusalEndsWithASaveOrARereadOfItsDocument) {
  enum Event { SaveButton, SaveOther, SaveAs, Reread, RefreshKeepsEdits };
  struct Case {
    const char* name;
    Event event;
    bool kept;
  } cases[] = {
      {"saved", SaveButton, false},
      {"another document saved", SaveOther, true},
      {"saved under a new key", SaveAs, false},
      {"read again by a refresh", Reread, false},
      {"unsaved, so not read again", RefreshKeepsEdits, true},
  };
  const char* const message = "set_material_field: broke";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case makes its own refusal: the coefficient is typed while the setter fails, then the
    // field is left. The setter works again before the event, so the event alone decides whether
    // the message stays.
    show(0);
    s.fail("set_material_field");
    type(widget({"n", 1, "##c"}), "3");
    leave();
    s.unfail("set_material_field");
    ASSERT_TRUE(logged(message)) << log();

    // The window goes on showing d1 after the event.
    s.reply("shell_json", {R"({"ok":true,"connected":true,"writable":true,"has_object":true,"doc_id":"d1",)"
                           R"("opened_key":"key1"})",
                           R"({"ok":true,"connected":true,"writable":true,"has_object":false})"});
    s.reply("remotes_json", {R"({"connected":"local","writable":true,"remotes":[{"name":"local"}]})"});
    // The dirty flag is the one difference between the two refresh cases. Both call do_refresh,
    // but a dirty d1 keeps its edits and is not read again, so its refusal stays.
    const std::string d1 = ws::doc("d1", "key1", c.event == RefreshKeepsEdits ? R"(,"dirty":true)" : "");
    ws::workspace(s, ws::reply({d1, ws::doc("d2", "key2")}, {}));
    s.reply("save_doc", {R"({"ok":true})"});
    s.reply("confirm_save_as", {R"({"ok":true})"});
    // d2 is a material like d1, so the case with another document saved would fail if a save
    // dropped refusals by kind and not by document.
    app.doc_meta["d2"].kind = "material";
    switch (c.event) {
      case SaveButton:
        press(hash_path(tab_id("属性"), {"保存"}));
        break;
      case SaveOther:
        app.do_save_doc("d2");
        break;
      case SaveAs: {
        lumra_gui::KindShell& sh = app.shells[0];
        sh.save_as_pending = true;
        std::snprintf(sh.save_as_key, sizeof sh.save_as_key, "%s", "new_key");
        app.save_as_kind = 0;
        // Two frames let the dialog open and take the focus before Enter arrives.
        frames(2);
        ImGuiIO& io = ImGui::GetIO();
        // ImGui reacts to a key going down, so Enter is held for one frame and let go in the next.
        io.KeysDown[GLFW_KEY_ENTER] = true;
        frame();
        io.KeysDown[GLFW_KEY_ENTER] = false;
        frame();
        // Proves that the dialog took the key and sent the new name; otherwise a message still
        // shown below would say nothing about saving.
        ASSERT_EQ(joined(only(calls(), {"confirm_save_as"})), "confirm_save_as(material|new_key|)");
        break;
      }
      case Reread:
      case RefreshKeepsEdits:
        app.do_refresh();
        break;
    }
    EXPECT_EQ(app.pending_error, "");
    frames(2);
    // The message must be gone or kept while d1 is shown. With another document in the window it
    // could be missing for that reason alone.
    EXPECT_EQ(app.shells[0].doc_id, "d1");
    EXPECT_EQ(logged(message), c.kept) << log();
    app.field_refusal = lumra_gui::FieldRefusal{};
  }
}

// Opens the form by hand because show(1) fills it with a circle and its radius, while this test
// needs a child with a name. The record is emptied between typing and leaving, so the reread found
// at the end belongs to leaving the field.
TEST_F(RefusalTest, NameSentOnLeaveIsRefusedOnTheLine) {
  open(1);
  s.reply("geometry_shapes_list_json", {R"({"is_collection":true,"dim":"2d","labels":["c0"]})"});
  s.reply("geometry_child_fields_json", {R"({"type":"geometry_collection","editable":true,"name":"inner"})"});
  s.reply("geometry_nest_list_json", {R"({"ok":false})"});
  app.reload_geometry_shapes();
  app.reload_geometry_child_fields();
  frames(2);
  s.fail("set_geometry_child_field");
  type(prop_id({"##geo_child_name"}), "x");
  s.calls();
  leave();
  EXPECT_EQ(app.pending_error, "");
  EXPECT_TRUE(logged("set_geometry_child_field: broke")) << log();
  EXPECT_FALSE(only(calls(), {"geometry_child_fields_json"}).empty()) << "the form was not read again";
}

// The step button goes through the same setter as a typed depth, yet its failure must reach
// pending_error and leave field_refusal empty: a refusal is reported in one place, not in both.
TEST_F(RefusalTest, ButtonsAndStructuralActionsKeepTheDialog) {
  struct Case {
    const char* name;
    std::vector<Seg> widget;
    const char* failing;
  } cases[] = {
      {"step_button", {"##films_coat_d", "+"}, "set_films_layer_field"},
      {"check_box", {"##films_coat_inc"}, "set_films_layer_field"},
      {"add_coating", {"添加子 coating"}, "add_films_coating"},
      {"reverse", {"整体逆序"}, "reverse_films_layers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(2);
    // show(2) leaves a single layer; a second label gives the reversal something to reverse.
    app.films_form.layer_labels = {"g", "h"};
    s.fail(c.failing);
    press(widget(c.widget));
    s.unfail(c.failing);
    EXPECT_NE(app.pending_error.find("broke"), std::string::npos) << joined(calls());
    EXPECT_EQ(app.field_refusal.message, "");
    app.pending_error.clear();
  }
}

// One edit must cost one plot call, however many characters it took. The first case ends the edit
// by leaving the field after 2 idle frames, the second keeps the field active and waits 30 frames;
// pressed widgets need neither.
TEST_F(RefusalTest, EditorsFollowOnceAnEditIsLeftOrPaused) {
  struct Case {
    const char* name;
    int kind;
    std::vector<Seg> widget;
    const char* typed;   // "" presses the widget
    int idle_frames;     // frames with the field still active after the typing
    bool leave;
    const char* plot;    // the editor's data call
  } cases[] = {
      {"typed_then_left", 0, {"n", 0, "##c"}, "1.82", 2, true, "plot_nk_json"},
      {"typed_then_paused", 0, {"n", 0, "##c"}, "1.82", 30, false, "plot_nk_json"},
      {"step_button", 2, {"##films_coat_d", "+"}, "", 0, false, "films_is_plottable"},
      {"structural", 2, {"添加子 coating"}, "", 0, false, "films_is_plottable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.kind);
    app.editors.clear();
    app.editors.push_back(ws::make("e", "d1", lumra_gui::kKinds[c.kind]));
    s.calls();
    const ImGuiID id = widget(c.widget);
    std::vector<std::string> all;
    if (*c.typed) {
      ImGui::ActivateItem(id);
      frames(2);
      std::string text;
      for (char ch : std::string(c.typed)) {
        // The session stores what was sent: the form shows it after the send.
        text += ch;
        // Set before the character goes in, since the send and the reread can happen in that
        // character's frame. The texts are 1, 1., 1.8 and 1.82; with the fixed reply the form
        // would return to 1.5 in the middle of the typing.
        s.reply("material_fields_json", {coefficient_stored(std::stof(text))});
        more(std::string(1, ch));
      }
      // Reading empties the record, so the calls made while typing are kept here and the later
      // ones are added below. The count of one then covers the whole edit.
      all = calls();
      EXPECT_EQ(only(all, {c.plot}).size(), 0u) << "recomputed while typing";
      frames(c.idle_frames);
      if (c.leave) leave();
    } else {
      press(id);
    }
    frames(3);
    for (const std::string& call : calls()) all.push_back(call);
    EXPECT_EQ(only(all, {c.plot}).size(), 1u) << joined(all);
    // Shows that an edit really reached the session, so the single plot call has a cause.
    EXPECT_FALSE(only(all, {"set_material_field", "set_films_layer_field", "add_films_coating"}).empty());
  }
}

// The property window, the recomputation, then the dialogs, in App::draw's order.
class PickerTest : public RefusalTest {
 protected:
  void draw() override {
    RefusalTest::draw();
    app.draw_modals();
  }
  // The row `key` of the $ref picker's list.
  static ImGuiID picker_row(const std::string& key) {
    // Follows ImGui's naming of child windows: parent name, slash, label, underscore and the id in
    // eight hex digits. A missing window is reported and gives 0, because a function that returns
    // a value cannot use ASSERT.
    ImGuiWindow* popup = ImGui::FindWindowByName("$ref 选择");
    EXPECT_NE(popup, nullptr);
    if (!popup) return 0;
    char full[512];
    std::snprintf(full, sizeof full, "%s/refs_%08X", popup->Name, ImHashStr("refs", 0, popup->ID));
    ImGuiWindow* list = ImGui::FindWindowByName(full);
    EXPECT_NE(list, nullptr) << full;
    return list ? ImHashStr(key.c_str(), 0, list->ID) : 0;
  }
};

// A chosen key that changes the open document must bring one plot call and close the picker
// without saving. The last case expects no plot call, since its key is merely held for an add
// button.
TEST_F(PickerTest, EditorsFollowAChosenReference) {
  struct Case {
    const char* name;
    int kind;
    int target;
    bool geometry_list;
    const char* plot;  // the editor's data call
    size_t recomputes;
  } cases[] = {
      {"host", 0, 3, false, "plot_nk_json", 1},
      {"relative_air", 0, 7, false, "plot_nk_json", 1},
      {"shape_material", 1, 10, false, "geometry_viz_mode", 1},
      {"layer_geometry", 2, 12, true, "films_is_plottable", 1},
      {"coating_material", 2, 13, false, "films_is_plottable", 1},
      // A key for a section's add button changes no document yet.
      {"add_material", 2, 1, false, "films_is_plottable", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.kind);
    // Selects the first coating, so that the case that sets a coating's material has one to act
    // on.
    app.films_form.coat_sel = 0;
    app.editors.clear();
    app.editors.push_back(ws::make("e", "d1", lumra_gui::kKinds[c.kind]));
    // The list of keys has to be in place before the picker opens and asks for it.
    s.reply("list_keys_json", {R"(["k1","k2"])"});
    c.geometry_list ? app.open_geometry_ref_picker(c.target) : app.open_material_ref_picker(c.target);
    // Due, opened hidden while it is measured, then on the screen: the
    // program gives it input from the frame after.
    frames(3);
    s.calls();
    press(picker_row("k2"));
    frames(2);
    const std::vector<std::string> all = calls();
    EXPECT_FALSE(app.ref_picker.open);
    EXPECT_EQ(only(all, {c.plot}).size(), c.recomputes) << joined(all);
    EXPECT_TRUE(only(all, {"save_doc"}).empty()) << joined(all);
  }
}

}  // namespace
