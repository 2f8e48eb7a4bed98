// Headless ImGui contexts for the docking layer's tests: no window, no renderer.
#pragma once

#define IMGUI_DEFINE_MATH_OPERATORS
#include "imgui_ext/dock.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace dock = lumra_gui::dock;

inline const ImVec2 kWorkArea(1280.0f, 780.0f);

inline ImGuiID MainDockId() { return ImHashStr("LumraMainDock"); }

// A context the size of the program's work area, with the layer initialized.
inline ImGuiContext* NewDockContext(const char* ini_file = nullptr) {
  ImGuiContext* ctx = test_support::new_test_context(kWorkArea, ini_file);
  dock::Initialize();
  return ctx;
}

inline void DestroyDockContext(ImGuiContext* ctx) {
  ImGui::SetCurrentContext(ctx);
  dock::Shutdown();
  ImGui::DestroyContext(ctx);
}

// One frame: new frame, the main dock space, the body, render.
inline void Frame(const std::function<void()>& body = {}) {
  ImGui::NewFrame();
  dock::DockSpaceOverViewport(MainDockId());
  if (body) body();
  ImGui::Render();
}

inline void SetMouse(ImVec2 pos, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = pos;
  io.MouseDown[0] = down;
}

// Hover, press, release at pos, one frame each, running body every frame.
inline void Click(ImVec2 pos, const std::function<void()>& body) {
  SetMouse(pos, false);
  Frame(body);
  SetMouse(pos, true);
  Frame(body);
  SetMouse(pos, false);
  Frame(body);
}

// Hover at from, press, move to `to`, release, one frame each.
inline void Drag(ImVec2 from, ImVec2 to, const std::function<void()>& body) {
  SetMouse(from, false);
  Frame(body);
  SetMouse(from, true);
  Frame(body);
  SetMouse(to, true);
  Frame(body);
  SetMouse(to, false);
  Frame(body);
}

// The program's default layout: bottom 12 %, then left 22 %, then right 30 % of the rest.
struct DefaultLayout {
  ImGuiID root = 0, bottom = 0, left = 0, right = 0, centre = 0;
};

inline DefaultLayout BuildDefaultLayout(ImGuiID dock_id) {
  DefaultLayout l;
  l.root = dock_id;
  dock::DockBuilderRemoveNode(dock_id);
  dock::DockBuilderAddNode(dock_id, dock::DockNodeFlags_DockSpace);
  dock::DockBuilderSetNodeSize(dock_id, ImGui::GetMainViewport()->WorkSize);
  ImGuiID rest = 0, rest2 = 0;
  dock::DockBuilderSplitNode(dock_id, ImGuiDir_Down, 0.12f, &l.bottom, &rest);
  dock::DockBuilderSplitNode(rest, ImGuiDir_Left, 0.22f, &l.left, &rest2);
  dock::DockBuilderSplitNode(rest2, ImGuiDir_Right, 0.30f, &l.right, &l.centre);
  dock::DockBuilderDockWindow("连接###conn", l.left);
  dock::DockBuilderDockWindow("###tree_mat", l.left);
  dock::DockBuilderDockWindow("###props_mat", l.right);
  dock::DockBuilderDockWindow("消息栏###msg_bar", l.bottom);
  dock::DockBuilderFinish(dock_id);
  return l;
}

// Each window of `titles` as a dockable window with an empty body; records what Begin returned.
struct Shown {
  std::vector<bool> began;
};

inline Shown SubmitWindows(const std::vector<std::string>& titles) {
  Shown s;
  for (const std::string& t : titles) {
    s.began.push_back(dock::Begin(t.c_str()));
    dock::End();
  }
  return s;
}

inline ImGuiID WinId(const char* title) { return ImHashStr(title); }

inline std::vector<ImGuiID> Members(ImGuiID node_id) {
  std::vector<ImGuiID> out;
  if (dock::DockNode* n = dock::DockBuilderGetNode(node_id))
    for (ImGuiID id : n->Windows) out.push_back(id);
  return out;
}

// Every split node's children tile its rectangle exactly and point back at it.
inline void ExpectTiles(const dock::DockNode* n) {
  if (!n || n->IsLeafNode()) return;
  const dock::DockNode* a = n->ChildNodes[0];
  const dock::DockNode* b = n->ChildNodes[1];
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->ParentNode, n);
  EXPECT_EQ(b->ParentNode, n);
  const int ax = n->SplitAxis, other = 1 - ax;
  EXPECT_EQ(a->Pos[ax], n->Pos[ax]);
  EXPECT_EQ(b->Pos[ax], a->Pos[ax] + a->Size[ax]);
  EXPECT_EQ(a->Size[ax] + b->Size[ax], n->Size[ax]);
  EXPECT_EQ(a->Size[other], n->Size[other]);
  EXPECT_EQ(b->Size[other], n->Size[other]);
  EXPECT_EQ(a->Size[ax], static_cast<float>(static_cast<int>(a->Size[ax]))) << "whole pixels";
  ExpectTiles(a);
  ExpectTiles(b);
}

class DockTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = NewDockContext(); }
  void TearDown() override { DestroyDockContext(ctx_); }
  ImGuiContext* ctx_ = nullptr;
};
