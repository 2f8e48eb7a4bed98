// Frame time of the layout import wizard in a headless UI context: a draft of
// 10,000 rows beside one of 100. Only the visible rows are drawn, so the two
// should cost about the same. The cases take turns in rounds; medians and
// their ratio are printed. No session call is made while nothing is edited.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"
#include "headless_ui.h"
#include "python_embed.h"

namespace {

constexpr int kRounds = 15;
constexpr int kFramesPerRound = 40;

std::string layout_draft(int rows) {
  std::string names, cells, layers, mats, ok, roi;
  for (int i = 0; i < rows; ++i) {
    const char* sep = i ? "," : "";
    names += sep + std::string("\"cell_") + std::to_string(i) + "_1/0\"";
    cells += sep + std::string("\"cell_") + std::to_string(i) + "\"";
    layers += sep + std::string("\"1/0\"");
    mats += sep + std::string("\"pd/glass_n15\"");
    ok += sep + std::string(i % 7 ? "\"true\"" : "\"false\"");
    roi += sep + std::string("[0,") + std::to_string(i) + ",0,10]";
  }
  return R"({"ok":true,"format":"gds","gds_names":[)" + names + R"(],"gds_cells":[)" + cells +
         R"(],"gds_layer_labels":[)" + layers + R"(],"gds_materials":[)" + mats + R"(],"gds_status_ok":[)" + ok +
         R"(],"gds_roi":[)" + roi + "]}";
}

struct Case {
  int rows;
  std::vector<double> ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  test_support::start_headless_ui(ImVec2(1600, 1000));
  ImGuiIO& io = ImGui::GetIO();

  lumra_gui::PythonEmbed py;  // never called: nothing is edited
  Case cases[2] = {{100, {}}, {10000, {}}};
  std::vector<std::string> drafts = {layout_draft(cases[0].rows), layout_draft(cases[1].rows)};
  lumra_gui::App app(py);
  app.connected = true;
  app.writable = true;

  for (int round = 0; round < kRounds; ++round) {
    for (int c = 0; c < 2; ++c) {
      app.load_import_draft_from_json(drafts[c]);
      for (int warm = 0; warm < 3; ++warm) {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        app.draw_modals();
        ImGui::Render();
      }
      const auto t0 = std::chrono::steady_clock::now();
      for (int f = 0; f < kFramesPerRound; ++f) {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        app.draw_modals();
        ImGui::Render();
      }
      const auto t1 = std::chrono::steady_clock::now();
      cases[c].ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / kFramesPerRound);
      if (round == 0) std::printf("%5d rows: %d vertices a frame\n", cases[c].rows, ImGui::GetDrawData()->TotalVtxCount);
    }
  }
  const double m100 = median(cases[0].ms), m10k = median(cases[1].ms);
  std::printf("layout wizard frame, %5d rows: %.3f ms\n", cases[0].rows, m100);
  std::printf("layout wizard frame, %5d rows: %.3f ms\n", cases[1].rows, m10k);
  std::printf("ratio 10,000 / 100 rows: %.2f (target <= 2)\n", m10k / m100);
  test_support::stop_headless_ui();
  return 0;
}
