// The program's read of a geometry child form for a 2,000-vertex polygon,
// from a session object in the real interpreter, beside strtof over the same
// 4,000 numbers of the same reply. The ratio of the two is printed at the end.
//
// Sections: the reply, the session object, benchmarks, main.

#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app.h"
#include "bench_session.h"

namespace {

constexpr int kVertices = 2000;

// ---------------------------------------------------------------------------
// The reply
// ---------------------------------------------------------------------------

// A child form reply as the session writes it, and where each number starts.
struct Reply {
  std::string text;
  std::vector<size_t> numbers;
};

Reply polygon_reply() {
  Reply r;
  r.text = R"({"ok":true,"type":"poly","editable":true,"material":"material-glass","center":[0.25,-0.5],)"
           R"("angle":0.785398185,"vertices":[)";
  char buf[64];
  for (int i = 0; i < kVertices; ++i) {
    const double x = 1.000000123 * i / kVertices - 0.5, y = 0.5 - 0.999999877 * (i % 97) / 97;
    if (i) r.text += ',';
    r.text += '[';
    r.numbers.push_back(r.text.size());
    std::snprintf(buf, sizeof buf, "%.9g", x);
    r.text += buf;
    r.text += ',';
    r.numbers.push_back(r.text.size());
    std::snprintf(buf, sizeof buf, "%.9g", y);
    r.text += buf;
    r.text += ']';
  }
  r.text += "]}";
  return r;
}

const Reply& reply() {
  static const Reply r = polygon_reply();
  return r;
}

// ---------------------------------------------------------------------------
// The session object
// ---------------------------------------------------------------------------

// Answers geometry_child_fields_json with the reply; nothing else is asked.
lumra_gui::PythonEmbed& session() {
  static lumra_gui::PythonEmbed py;
  if (!py.app) {
    bench::start_bench_session(py,
                               "class Session:\n"
                               "    def geometry_child_fields_json(self, index):\n"
                               "        return REPLY\n"
                               "app = Session()\n",
                               [](PyObject* globals) {
                                 PyObject* text = PyUnicode_FromStringAndSize(
                                     reply().text.data(), static_cast<Py_ssize_t>(reply().text.size()));
                                 PyDict_SetItemString(globals, "REPLY", text);
                                 Py_DECREF(text);
                               });
  }
  return py;
}

// ---------------------------------------------------------------------------
// Benchmarks
// ---------------------------------------------------------------------------

void bm_child_form_read(benchmark::State& state) {
  lumra_gui::App app(session());
  app.shells[1].has_object = true;
  app.geometry_form.child_sel = 0;
  for (auto _ : state) {
    app.reload_geometry_child_fields();
    benchmark::DoNotOptimize(app.geometry_form.child.vertices.data());
  }
  if (app.geometry_form.child.vertices.size() != static_cast<size_t>(kVertices))
    state.SkipWithError("the form did not get every vertex");
}

void bm_strtof(benchmark::State& state) {
  const Reply& r = reply();
  const char* base = r.text.c_str();
  std::vector<float> out(r.numbers.size());
  for (auto _ : state) {
    for (size_t i = 0; i < r.numbers.size(); ++i) out[i] = std::strtof(base + r.numbers[i], nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}

// Keeps each run's time per iteration, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double time_of(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!session().app) return 1;
  benchmark::RegisterBenchmark("child_form_read/poly_2000", bm_child_form_read)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("strtof/4000_numbers", bm_strtof)->Unit(benchmark::kMicrosecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double form = reporter.time_of("child_form_read/poly_2000");
  const double base = reporter.time_of("strtof/4000_numbers");
  if (form > 0 && base > 0)
    std::printf("child form read / strtof over the same numbers: %.2fx (target at most 5x)\n", form / base);
  benchmark::Shutdown();
  return 0;
}
