// The two next-plot hooks: a context-menu prefix and a mouse-text override, each applying to
// exactly one BeginPlot.
#include <cstdio>
#include <string>

#include "plot_test_support.h"

namespace pt {
namespace {

// Fitted, these span x 0..3 and y 0..9; the mouse position test below relies on the middle of
// that, 1.5 and 4.5.
const float kXs[] = {0, 1, 2, 3};
const float kYs[] = {0, 1, 4, 9};

// For the counting callbacks, user points to an int that goes up by one per call, so a test can
// tell whether the hook ran apart from what it wrote.
bool WriteTrue(char* buf, int size, void* user) {
  ++*static_cast<int*>(user);
  std::snprintf(buf, size, "custom");
  return true;
}
// Claims to have written text but leaves the buffer as it came.
bool EmptyTrue(char*, int, void* user) {
  ++*static_cast<int*>(user);
  return true;
}
bool WriteFalse(char* buf, int size, void* user) {
  ++*static_cast<int*>(user);
  std::snprintf(buf, size, "custom");
  return false;
}
bool CheckContract(char* buf, int size, void* user) {
  // Called with an empty buffer of 128 bytes.
  *static_cast<int*>(user) = (size == 128 && buf[0] == '\0') ? 1 : -1;
  return false;
}

// The raster's way: the text from the mouse position in plot coordinates.
bool MousePosText(char* buf, int size, void*) {
  // The position comes from the current plot, not from user, which is why the tests can pass a
  // null user pointer.
  const plot::ImPlotPoint m = plot::GetPlotMousePos();
  std::snprintf(buf, size, "at %g %g", m.x, m.y);
  return true;
}

struct MenuLog {
  int calls = 0;
};
// Runs once per frame in which the hooked popup is drawn, so calls counts frames, not openings.
void MenuItems(void* user) {
  ++static_cast<MenuLog*>(user)->calls;
  ImGui::MenuItem("hook item");
}

// Plot A above plot B (A moved out of the window when clipped); the mouse over one of them.
class PlotHooks : public PlotTest {
 protected:
  struct Seen {
    std::string text;  // read-out of the hovered plot
    bool ctx_clear_after_a = false;
    bool a_began = false;
    plot::ImPlotPlot b;  // B's record after its BeginPlot
  };

  static ImVec2 PlotSize() { return ImVec2(600, 300); }
  // At y 3000 plot A lies outside the window, and BeginPlot is expected to return false for it.
  static ImVec2 PosA(bool clipped) { return clipped ? ImVec2(10, 3000) : ImVec2(10, 10); }
  static ImVec2 PosB() { return ImVec2(10, 400); }

  // Sets the hooks once, before A, and never before B, so whatever B shows or records tells
  // whether a hook leaked past its plot. The menu hook is set in each call; the text hook is left
  // out when text_cb is null.
  void DrawPair(Seen& seen, plot::ImPlotMouseTextCallback text_cb, void* text_user, bool clip_a) {
    if (text_cb) plot::SetNextPlotMouseTextCallback(text_cb, text_user);
    plot::SetNextPlotContextMenuCallback(MenuItems, &menu_);
    ImGui::SetCursorScreenPos(PosA(clip_a));
    seen.a_began = plot::BeginPlot("A", PlotSize());
    if (seen.a_began) {
      plot::PlotLine("a", kXs, kYs, 4);
      Finish(seen);
    }
    plot::ImPlotContext* c = plot::GetCurrentContext();
    // Taken before B begins: if it were read later, B's own BeginPlot could have cleared the hooks
    // and hidden that A had left them up. It is taken for a clipped A too.
    seen.ctx_clear_after_a = !c->NextContextMenuCallback && !c->NextContextMenuUserData && !c->NextMouseTextCallback &&
                             !c->NextMouseTextUserData;
    ImGui::SetCursorScreenPos(PosB());
    if (plot::BeginPlot("B", PlotSize())) {
      // A copy, so the record can be checked after the frame has ended.
      seen.b = *plot::GetCurrentPlot();
      plot::PlotLine("b", kXs, kYs, 4);
      Finish(seen);
    }
  }
  // Ends the current plot and keeps its read-out if the mouse is over it. The plot pointer is
  // fetched before EndPlot, since there is no current plot afterwards, and it is still used later
  // through hovered_, so it must point to the record kept in the context and not to a copy.
  void Finish(Seen& seen) {
    plot::ImPlotPlot* p = plot::GetCurrentPlot();
    // The builder is shared by the plots of the context; emptied here, it cannot pass on the text
    // of the plot drawn before.
    plot::GetCurrentContext()->MousePosStringBuilder.clear();
    plot::EndPlot();
    if (p->Hovered) seen.text = plot::GetCurrentContext()->MousePosStringBuilder.c_str();
    if (p->Hovered) hovered_ = p;
  }
  // The read-out expected without a hook: x and y of the first axes, so a mouse at 1.5 and 4.5
  // gives "1.5, 4.5".
  static std::string DefaultText(const plot::ImPlotPlot& p) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g, %g", p.MousePos[plot::ImAxis_X1], p.MousePos[plot::ImAxis_Y1]);
    return buf;
  }

  MenuLog menu_;
  plot::ImPlotPlot* hovered_ = nullptr;
};

TEST_F(PlotHooks, EachHookAppliesToExactlyOneBeginPlot) {
  struct Row {
    const char* name;
    plot::ImPlotMouseTextCallback cb;
    bool clip_a;
    bool hover_a;    // else the mouse is over B
    bool custom;     // the hovered plot shows "custom", else the default read-out
    bool cb_called;  // the hook ran
  };
  // In the last row A is clipped and the mouse is over B. The hook was set for A, whose BeginPlot
  // returned false, yet it is used up: B shows the default text and the callback never runs.
  const Row rows[] = {
      {"text returned true is shown", WriteTrue, false, true, true, true},
      {"true with an empty buffer keeps the read-out", EmptyTrue, false, true, false, true},
      {"false keeps the read-out even with text", WriteFalse, false, true, false, true},
      {"a second plot in the frame has no hook", WriteTrue, false, false, false, false},
      {"a clipped plot uses the hook up", WriteTrue, true, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    menu_ = MenuLog{};
    hovered_ = nullptr;
    int calls = 0;
    Seen seen;
    // Half of the 600 x 300 plot size is added to its corner, so the mouse is at (310, 160) over A
    // or (310, 550) over B.
    const ImVec2 at = r.hover_a ? PosA(false) : PosB();
    MouseAt(at + ImVec2(300, 150));
    for (int i = 0; i < 3; ++i) {
      // Starting afresh in each frame means the checks see the last of the three frames, once
      // layout and hovering have settled. calls is not reset, so it adds up over all three.
      seen = Seen{};
      Frame([&] { DrawPair(seen, r.cb, &calls, r.clip_a); });
    }
    EXPECT_EQ(seen.a_began, !r.clip_a);
    EXPECT_TRUE(seen.ctx_clear_after_a);
    ASSERT_NE(hovered_, nullptr);
    EXPECT_EQ(seen.text, r.custom ? std::string("custom") : DefaultText(*hovered_));
    // Only whether the hook ran matters here; the number of calls depends on how many of the
    // frames were hovered.
    EXPECT_EQ(calls > 0, r.cb_called);
    // B never has hooks of its own.
    EXPECT_EQ(seen.b.MouseTextCallback, nullptr);
    EXPECT_EQ(seen.b.MouseTextUserData, nullptr);
    EXPECT_EQ(seen.b.ContextMenuCallback, nullptr);
    EXPECT_EQ(seen.b.ContextMenuUserData, nullptr);
  }
}

TEST_F(PlotHooks, MouseTextHookGetsAnEmptyBufferOf128Bytes) {
  int verdict = 0;
  Seen seen;
  MouseAt(PosA(false) + ImVec2(300, 150));
  Frames(3, [&] { DrawPair(seen, CheckContract, &verdict, false); });
  EXPECT_EQ(verdict, 1);
}

TEST_F(PlotHooks, MouseTextHookReadsTheMousePosition) {
  Seen seen;
  MouseAt(PosA(false) + ImVec2(300, 150));
  Frames(3, [&] { DrawPair(seen, MousePosText, nullptr, false); });
  ASSERT_NE(hovered_, nullptr);
  // The first frames are needed to learn PlotRect. Its centre is not the centre of the 600 x 300
  // plot, because axis labels take room on some sides only.
  MouseAt(hovered_->PlotRect.GetCenter());
  Frames(2, [&] { DrawPair(seen, MousePosText, nullptr, false); });
  char want[128];
  std::snprintf(want, sizeof want, "at %g %g", hovered_->MousePos[plot::ImAxis_X1], hovered_->MousePos[plot::ImAxis_Y1]);
  EXPECT_EQ(seen.text, want);
  EXPECT_NE(seen.text.find("at 1.5 4.5"), std::string::npos) << "the middle of x 0..3, y 0..9";
}

TEST_F(PlotHooks, DefaultReadOutNamesTheRightAxisInParentheses) {
  std::string text;
  plot::ImPlotPlot seen;
  MouseAt(ImVec2(300, 150));
  Frames(3, [&] {
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    if (plot::BeginPlot("Y2", ImVec2(600, 300))) {
      plot::SetupAxes("x", "y");
      plot::SetupAxis(plot::ImAxis_Y2, "y2", plot::ImPlotAxisFlags_AuxDefault);
      plot::PlotLine("n", kXs, kYs, 4);
      // Items after this call use Y2, so "k" fits the second y axis while "n" stays on Y1. The two
      // axes get different ranges, 0..9 and 0..3, so the read-out has two different y values to
      // tell apart.
      plot::SetAxes(plot::ImAxis_X1, plot::ImAxis_Y2);
      plot::PlotLine("k", kYs, kXs, 4);
      // Copied while the plot is still current; the text is read after EndPlot, which is what
      // builds it.
      seen = *plot::GetCurrentPlot();
      plot::EndPlot();
      text = plot::GetCurrentContext()->MousePosStringBuilder.c_str();
    }
  });
  char want[128];
  std::snprintf(want, sizeof want, "%g, %g, (%g)", seen.MousePos[plot::ImAxis_X1], seen.MousePos[plot::ImAxis_Y1],
                seen.MousePos[plot::ImAxis_Y2]);
  EXPECT_EQ(text, want);
}

TEST_F(PlotHooks, SetterInsideAPlotSaysSoAndAppliesToTheNextPlot) {
  int calls = 0;
  plot::ImPlotPlot a, b;
  testing::internal::CaptureStderr();
  Frame([&] {
    // ADD_FAILURE yields void, so it can be returned from the lambda. Leaving here also skips
    // EndPlot, which may only follow a BeginPlot that returned true.
    if (!plot::BeginPlot("A", ImVec2(300, 200))) return ADD_FAILURE();
    // A took its hooks in BeginPlot, so these calls print a message and do not change A's record.
    plot::SetNextPlotContextMenuCallback(MenuItems, &menu_);
    plot::SetNextPlotMouseTextCallback(WriteTrue, &calls);
    a = *plot::GetCurrentPlot();
    plot::EndPlot();
    // EndPlot clears what the plot did not take.
    EXPECT_EQ(plot::GetCurrentContext()->NextContextMenuCallback, nullptr);
    // Set again because EndPlot dropped the pair set inside A; the hooks B ends up with come from
    // these calls.
    plot::SetNextPlotContextMenuCallback(MenuItems, &menu_);
    plot::SetNextPlotMouseTextCallback(WriteTrue, &calls);
    if (!plot::BeginPlot("B", ImVec2(300, 200))) return ADD_FAILURE();
    b = *plot::GetCurrentPlot();
    plot::EndPlot();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  // The exact match also shows that the second pair of calls, made between the plots, prints
  // nothing.
  EXPECT_EQ(err,
            "SetNextPlotContextMenuCallback() needs to be called before BeginPlot()!\n"
            "SetNextPlotMouseTextCallback() needs to be called before BeginPlot()!\n");
  EXPECT_EQ(a.ContextMenuCallback, nullptr);
  EXPECT_EQ(a.MouseTextCallback, nullptr);
  EXPECT_EQ(b.ContextMenuCallback, &MenuItems);
  EXPECT_EQ(b.ContextMenuUserData, &menu_);
  EXPECT_EQ(b.MouseTextCallback, &WriteTrue);
  EXPECT_EQ(b.MouseTextUserData, &calls);
}

// Right click over a plot opens its menu: the hook's items, a separator, then "Fit".
TEST_F(PlotHooks, MenuStartsWithTheHookItemsOnlyForTheHookedPlot) {
  struct Row {
    const char* name;
    ImVec2 at;
    int hook_calls;  // frames the popup was drawn with the hook
    int fit_row;     // row of "Fit" among the popup's items
  };
  // With the hook, "hook item" is row 0 and "Fit" is row 1 below the separator; without it "Fit"
  // is row 0. The two hook calls are the frame that opens the popup and the one after it.
  const Row rows[] = {{"hooked plot", PosA(false) + ImVec2(300, 150), 2, 1},
                      {"plot without hook", PosB() + ImVec2(300, 150), 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ImGui::ClosePopupsOverWindow(nullptr, false);
    Seen seen;
    MouseAt(r.at);
    Frames(2, [&] { DrawPair(seen, nullptr, nullptr, false); });
    // Reset after the hover frames, so the count covers this row's popup and nothing from the row
    // before.
    menu_ = MenuLog{};
    Button(1, true);
    Frame([&] { DrawPair(seen, nullptr, nullptr, false); });
    Button(1, false);
    Frame([&] { DrawPair(seen, nullptr, nullptr, false); });  // opens on release
    Frame([&] { DrawPair(seen, nullptr, nullptr, false); });  // drawn open
    EXPECT_EQ(menu_.calls, r.hook_calls);
    ImGuiContext& g = *GImGui;
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow* popup = g.OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    // Pan the other way first so that "Fit" has something to undo.
    plot::ImPlotPlot* p = hovered_;
    ASSERT_NE(p, nullptr);
    const plot::ImPlotRange fitted = p->Axes[plot::ImAxis_X1].Range;
    // Far from the data at 0..3, so the old range can only come back through a fit. p points into
    // the context, so the next frame draws with this range.
    p->Axes[plot::ImAxis_X1].Range = plot::ImPlotRange{100, 200};
    // The "Fit" item: rows are one text line plus item spacing apart; a separator adds the spacing only.
    const ImGuiStyle& st = g.Style;
    const float line = ImGui::GetTextLineHeight() + st.ItemSpacing.y;
    // Aims at the middle of the text line. Row 0 is half a line below the start. For row 1, with
    // text 13 high and spacing 4, it is 13 + 4 + 4 + 1 = 22 for the hook item and the separator,
    // plus 6.5, so 28.5 below the start.
    const float y = popup->DC.CursorStartPos.y + r.fit_row * (line + st.ItemSpacing.y + 1) + ImGui::GetTextLineHeight() * 0.5f;
    const ImVec2 item(popup->DC.CursorStartPos.x + 10, y);
    MouseAt(item);
    // Hovering, pressing and releasing each get a frame of their own, since ImGui works out item
    // state per frame and a menu item fires on release.
    Frame([&] { DrawPair(seen, nullptr, nullptr, false); });
    Button(0, true);
    Frame([&] { DrawPair(seen, nullptr, nullptr, false); });
    Button(0, false);
    Frame([&] { DrawPair(seen, nullptr, nullptr, false); });
    EXPECT_EQ(g.OpenPopupStack.Size, 0);
    // Clear of both plots, which end at x 610 and y 700, so the mouse cannot affect the range
    // while the fit takes effect.
    MouseAt(ImVec2(1200, 790));
    Frames(2, [&] { DrawPair(seen, nullptr, nullptr, false); });
    EXPECT_DOUBLE_EQ(p->Axes[plot::ImAxis_X1].Range.Min, fitted.Min);
    EXPECT_DOUBLE_EQ(p->Axes[plot::ImAxis_X1].Range.Max, fitted.Max);
  }
}

}  // namespace
}  // namespace pt
