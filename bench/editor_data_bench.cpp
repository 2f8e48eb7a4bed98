// The program's reads of the two largest editor data replies, each beside a
// reference measured on the same reply:
// - a 512 x 512 permittivity raster read and turned into values, beside the
//   session's json.dumps of that reply in the real interpreter;
// - a 200,000-triangle mesh read, beside strtof over every number of it.
// The ratios are printed at the end.
//
// Sections: the replies, benchmarks, main.

#include <Python.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "app.h"
#include "python_embed.h"

namespace {

// ---------------------------------------------------------------------------
// The replies
// ---------------------------------------------------------------------------

// Built by the interpreter with json.dumps as the session builds them; the
// raster script also times its own json.dumps (best of five).
const char* const kRasterScript = R"PY(
import json, math, random, time
random.seed(7)
n = 512
re, im = [], []
for r in range(n):
    for c in range(n):
        inside = (r - n / 2) ** 2 + (c - n / 2) ** 2 < (n / 3) ** 2
        re.append(2.25 + random.random() * 1e-3 if inside else 1.0)
        im.append(random.random() * 1e-4 if inside else 0.0)
reply = {"ok": True, "message": "", "rows": n, "cols": n, "data_re": re, "data_im": im,
         "bounds": [-1.0, -1.0, 1.0, 1.0]}
best = None
for _ in range(5):
    t = time.perf_counter()
    text = json.dumps(reply)
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
dumps_seconds = best
)PY";

// A surface of revolution on a 400 x 250 grid: 100,651 vertices, 200,000
// triangles, in one part.
const char* const kMeshScript = R"PY(
import json, math
nu, nv = 400, 250
pos, nor, idx = [], [], []
for j in range(nv + 1):
    z = -1.0 + 2.0 * j / nv
    r = math.sqrt(max(0.0, 1.0 - z * z)) * 0.9 + 0.1
    for i in range(nu + 1):
        a = 2 * math.pi * i / nu
        x, y = r * math.cos(a), r * math.sin(a)
        pos += [x, z, -y]
        l = math.sqrt(x * x + y * y + z * z) or 1.0
        nor += [x / l, z / l, -y / l]
for j in range(nv):
    for i in range(nu):
        a = j * (nu + 1) + i
        b = a + nu + 1
        idx += [a, b, a + 1, a + 1, b, b + 1]
reply = {"ok": True, "message": "", "positions": pos, "normals": nor, "indices": idx,
         "parts": [{"key": "material-glass", "rgba": [0.4, 0.6, 0.9, 1.0], "index_range": [0, len(idx)]}],
         "bbox": [-1.0, 1.0, -1.0, 1.0, -1.0, 1.0], "radius": 1.7320508}
text = json.dumps(reply)
)PY";

struct Replies {
  std::string raster;
  double dumps_seconds = 0;
  std::string mesh;
};

std::string run_script(const char* script, double* seconds) {
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* r = PyRun_String(script, Py_file_input, globals, globals);
  if (!r) {
    PyErr_Print();
    throw std::runtime_error("reply script failed");
  }
  Py_DECREF(r);
  std::string text = PyUnicode_AsUTF8(PyDict_GetItemString(globals, "text"));
  if (seconds) *seconds = PyFloat_AsDouble(PyDict_GetItemString(globals, "dumps_seconds"));
  Py_DECREF(globals);
  return text;
}

const Replies& replies() {
  static const Replies r = [] {
    Replies out;
    Py_InitializeEx(0);
    out.raster = run_script(kRasterScript, &out.dumps_seconds);
    out.mesh = run_script(kMeshScript, nullptr);
    return out;
  }();
  return r;
}

// Seconds per iteration of each benchmark, for the ratios.
std::map<std::string, double>& seconds() {
  static std::map<std::string, double> s;
  return s;
}

// ---------------------------------------------------------------------------
// Benchmarks
// ---------------------------------------------------------------------------

void BM_RasterRead(benchmark::State& state) {
  const std::string& text = replies().raster;
  lumra_gui::PythonEmbed py;  // never called: the App only needs one
  lumra_gui::App app(py);
  lumra_gui::VisEditor ed;
  double total = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    lumra_gui::read_raster_reply(text, ed);
    app.rebuild_eps_field_values(ed);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    benchmark::DoNotOptimize(ed.values.data());
  }
  if (ed.values.size() != 512u * 512u || !ed.raster_ok) state.SkipWithError("raster not read");
  seconds()["raster"] = total / static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_RasterRead)->Unit(benchmark::kMillisecond);

void BM_MeshRead(benchmark::State& state) {
  const std::string& text = replies().mesh;
  lumra_gui::MeshPreviewData m;
  double total = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    m = lumra_gui::MeshPreviewData{};
    m.valid = true;
    lumra_gui::read_mesh_reply(text, m);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    benchmark::DoNotOptimize(m.indices.data());
  }
  if (!m.valid || m.indices.size() != 600000u) state.SkipWithError("mesh not read");
  seconds()["mesh"] = total / static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_MeshRead)->Unit(benchmark::kMillisecond);

// strtof from every place where a number starts, nothing else.
void BM_MeshStrtofBaseline(benchmark::State& state) {
  const std::string& text = replies().mesh;
  double total = 0;
  size_t count = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    const char* p = text.c_str();
    const char* const end = p + text.size();
    float sum = 0;
    count = 0;
    while (p < end) {
      const char c = *p;
      if (c == '-' || (c >= '0' && c <= '9')) {
        char* next = nullptr;
        sum += std::strtof(p, &next);
        ++count;
        p = next > p ? next : p + 1;
      } else {
        ++p;
      }
    }
    benchmark::DoNotOptimize(sum);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  seconds()["strtof"] = total / static_cast<double>(state.iterations());
  state.counters["numbers"] = static_cast<double>(count);
}
BENCHMARK(BM_MeshStrtofBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

// ---------------------------------------------------------------------------
// main
// ---------------------------------------------------------------------------

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  replies();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& s = seconds();
  std::printf("json.dumps of the raster reply: %.2f ms\n", replies().dumps_seconds * 1e3);
  if (s.count("raster"))
    std::printf("raster read and values / json.dumps: %.2f (target at most 1)\n",
                s.at("raster") / replies().dumps_seconds);
  if (s.count("mesh") && s.count("strtof"))
    std::printf("mesh read / strtof over its numbers: %.2f (target at most 2)\n", s.at("mesh") / s.at("strtof"));
  return 0;
}
