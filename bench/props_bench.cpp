// Frame time of the property windows in a headless UI context, from a session
// object in the real interpreter:
//   - a geometry collection of 200 children with its per-frame validation
//     beside the same window with the validation skipped (a call in flight),
//     and a layout's collection of 100,000 children beside the one of 200;
//   - a material whose sample table holds 10,000 samples beside one of 10.
// The cases take turns in rounds; medians and their ratios are printed.
//
// Sections: the session object, the cases, main.
#include <Python.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "bench_session.h"
#include "headless_ui.h"

namespace {

constexpr int kRounds = 15;
constexpr int kFramesPerRound = 40;

// ---------------------------------------------------------------- the session object

// Answers the per-frame calls of a property window; the other methods are not asked.
lumra_gui::PythonEmbed& session() {
  static lumra_gui::PythonEmbed py;
  if (!py.app) {
    bench::start_bench_session(py,
        "import json\n"
        "class Session:\n"
        "    validations = 0\n"
        "    def set_shell(self, kind, name, tags, comment):\n"
        "        self.header = (kind, name, tags, comment)\n"
        "    def validate_doc(self, kind):\n"
        "        self.validations += 1\n"
        "        return json.dumps({'ok': True, 'errors': []})\n"
        "app = Session()\n", [](PyObject*) {});
  }
  return py;
}

// ---------------------------------------------------------------- the cases

struct Case {
  const char* name;
  std::function<void(lumra_gui::App&)> setup;
  int kind = 0;
  bool in_flight = false;
  std::vector<double> ms;
};

void collection(lumra_gui::App& app, int children) {
  lumra_gui::GeometryForm& g = app.geometry_form;
  g.is_collection = true;
  g.dim = "3d";
  for (int i = 0; i < children; ++i) g.child_labels.push_back("sphere " + std::to_string(i));
  g.child_sel = 0;
  g.child.editable = true;
  g.child.is3d = true;
  std::snprintf(g.child.type, sizeof g.child.type, "%s", "sphere");
}

void curve(lumra_gui::App& app, int samples) {
  lumra_gui::MaterialForm& f = app.material_form;
  f.type_idx = 0;
  f.n_mode = 2;
  for (int i = 0; i < samples; ++i) {
    f.n_curve_x.push_back(0.3f + 1.7f * static_cast<float>(i) / static_cast<float>(samples));
    f.n_curve_y.push_back(1.5f + 0.01f * static_cast<float>(i % 7));
  }
}

void frame(lumra_gui::App& app, int kind) {
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(900, 800));
  app.draw_props(kind);
  ImGui::Render();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// ---------------------------------------------------------------- main

int main() {
  lumra_gui::PythonEmbed& py = session();
  test_support::start_headless_ui(ImVec2(1280, 800));

  std::vector<Case> cases = {
      {"collection of 200, validated", [](lumra_gui::App& a) { collection(a, 200); }, 1, false, {}},
      {"collection of 200, validation skipped", [](lumra_gui::App& a) { collection(a, 200); }, 1, true, {}},
      {"collection of 100,000, validated", [](lumra_gui::App& a) { collection(a, 100000); }, 1, false, {}},
      {"sample table of 10,000", [](lumra_gui::App& a) { curve(a, 10000); }, 0, false, {}},
      {"sample table of 10", [](lumra_gui::App& a) { curve(a, 10); }, 0, false, {}},
  };
  std::vector<std::unique_ptr<lumra_gui::App>> apps;
  for (Case& c : cases) {
    apps.push_back(std::make_unique<lumra_gui::App>(py));
    lumra_gui::App& app = *apps.back();
    app.connected = app.writable = true;
    app.shells[c.kind].has_object = true;
    app.shells[c.kind].doc_id = "d1";
    c.setup(app);
    for (int i = 0; i < 3; ++i) frame(app, c.kind);  // first frames lay the window out
  }
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      Case& c = cases[i];
      lumra_gui::App& app = *apps[i];
      py.in_flight = c.in_flight;
      const auto t0 = std::chrono::steady_clock::now();
      for (int f = 0; f < kFramesPerRound; ++f) frame(app, c.kind);
      const auto t1 = std::chrono::steady_clock::now();
      py.in_flight = false;
      c.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / kFramesPerRound);
    }
  }
  for (const Case& c : cases) std::printf("%-40s %8.4f ms per frame\n", c.name, median(c.ms));
  {
    PyGILState_STATE g = PyGILState_Ensure();
    PyObject* n = PyObject_GetAttrString(py.app, "validations");
    // Four of the five cases validate in every timed frame, every case in its first frames.
    std::printf("validations asked  %ld, expected %d\n", n ? PyLong_AsLong(n) : -1L,
                4 * kRounds * kFramesPerRound + 5 * 3);
    Py_XDECREF(n);
    PyGILState_Release(g);
  }
  std::printf("validation ratio   %.2f (target <= 2)\n", median(cases[0].ms) / median(cases[1].ms));
  std::printf("sample table ratio %.2f (target <= 1.5)\n", median(cases[2].ms) / median(cases[3].ms));
  apps.clear();
  test_support::stop_headless_ui();
  return 0;
}
