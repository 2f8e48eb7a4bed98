// The program's float array reader and mesh reader beside a bare
// std::from_chars loop over the same numbers:
// - json_get_float_array of 3,000,000 numbers written as json.dumps writes
//   doubles (shortest round trip), one ", " between them;
// - read_mesh_reply of a 1,000,000-triangle mesh with shared vertices
//   (500,000 positions, 3,000,000 indices, no normals).
// The ratios (of the best repetitions) are printed at the end.
//
// Sections: the texts, benchmarks, main.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "app.h"
#include "gui_json.h"

namespace {

// ---------------------------------------------------------------------------
// The texts
// ---------------------------------------------------------------------------

void append_number(std::string& out, double v) {
  // The longest shortest-form double takes 24 characters, such as -2.2250738585072014e-308, so 32
  // leave room and r.ec needs no check.
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating zero, so r.ptr marks the end of the text.
  out.append(buf, r.ptr);
}

// Points of a torus (major radius 1, minor 0.3) on an nu x nv grid.
std::vector<double> torus_points(int nu, int nv) {
  std::vector<double> p;
  // The cast comes first so that the whole product is computed in size_t, not in int.
  p.reserve(static_cast<size_t>(nu) * nv * 3);
  // i runs fastest, so point (i, j) is vertex j * nu + i. The index loop in texts() depends on
  // this order.
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      // The angles stop one step short of a full turn, so no point is repeated at the seam; the
      // triangles close it by wrapping their indices.
      const double a = 2 * M_PI * i / nu, b = 2 * M_PI * j / nv;
      const double r = 1.0 + 0.3 * std::cos(b);
      p.push_back(r * std::cos(a));
      p.push_back(0.3 * std::sin(b));
      p.push_back(-r * std::sin(a));
    }
  return p;
}

// Writes only the key and its array; the caller supplies the braces and the commas between
// members.
template <typename T>
void append_array(std::string& out, const char* key, const std::vector<T>& values) {
  out += '"';
  out += key;
  out += "\": [";
  for (size_t k = 0; k < values.size(); ++k) {
    if (k) out += ", ";
    // Every uint32_t fits a double exactly, but to_chars picks the shorter notation: index 100000
    // is written as 1e+05, while 10000 stays as it is. The mesh reader therefore meets exponents
    // among the indices.
    append_number(out, static_cast<double>(values[k]));
  }
  out += ']';
}

struct Texts {
  std::string floats;  // 3M numbers under "positions"
  std::string mesh;    // a mesh reply
};

const Texts& texts() {
  // Built once, on the first call; the benchmarks then share the same strings by reference.
  static const Texts t = [] {
    Texts out;
    const std::vector<double> p = torus_points(1000, 1000);  // 1,000,000 points
    out.floats = "{\"ok\": true, ";
    append_array(out.floats, "positions", p);
    out.floats += "}";

    const int nu = 1000, nv = 500;  // 500,000 vertices, 1,000,000 triangles
    const std::vector<double> v = torus_points(nu, nv);
    std::vector<uint32_t> idx;
    idx.reserve(static_cast<size_t>(nu) * nv * 6);
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nu; ++i) {
        // The modulo joins the last column and row to the first: with nu = 1000, i = 999 in row 0
        // gives a = 999 and b = 0.
        const uint32_t a = j * nu + i, b = j * nu + (i + 1) % nu;
        const uint32_t c = ((j + 1) % nv) * nu + i, d = ((j + 1) % nv) * nu + (i + 1) % nu;
        // Two triangles per grid cell, with the same winding. Cell (0, 0) gives 0, 1000, 1 and 1,
        // 1000, 1001. Six indices for each of 500,000 cells make the 3,000,000 that BM_MeshRead
        // checks.
        idx.insert(idx.end(), {a, c, b, b, c, d});
      }
    out.mesh = "{\"ok\": true, \"message\": \"\", ";
    append_array(out.mesh, "positions", v);
    out.mesh += ", \"normals\": [], ";
    append_array(out.mesh, "indices", idx);
    // One part spans all the indices. The box holds a min and max per axis: the torus reaches 1 +
    // 0.3 = 1.3 in x and z, and 0.3 in y.
    out.mesh += ", \"parts\": [{\"key\": \"material-glass\", \"rgba\": [0.4, 0.6, 0.9, 1.0], \"index_range\": [0, " +
                std::to_string(idx.size()) + "]}], \"bbox\": [-1.3, 1.3, -0.3, 0.3, -1.3, 1.3], \"radius\": 1.8}";
    return out;
  }();
  return t;
}

// Seconds per iteration of each benchmark, for the ratios.
std::map<std::string, double>& seconds() {
  static std::map<std::string, double> s;
  return s;
}

// Runs fn once per iteration under its own clock and files the mean under name, the key by which
// main looks it up.
template <typename Fn>
void timed(benchmark::State& state, const char* name, Fn&& fn) {
  double total = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    fn();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  // The best of the repetitions: the machine is shared.
  const double mean = total / static_cast<double>(state.iterations());
  auto it = seconds().find(name);
  // The library calls a benchmark function several times while it settles the iteration count, so
  // those shorter runs compete for the minimum too.
  if (it == seconds().end() || mean < it->second) seconds()[name] = mean;
}

// from_chars at every place where a number starts, summing: nothing else.
template <typename T>
size_t from_chars_loop(const std::string& text, size_t from, size_t to, T& sum) {
  const char* p = text.data() + from;
  const char* const end = text.data() + to;
  size_t count = 0;
  while (p < end) {
    const char c = *p;
    // Strings are not tracked, so a digit inside a quoted key would be taken for a number as well.
    if (c == '-' || (c >= '0' && c <= '9')) {
      T v;
      const std::from_chars_result r = std::from_chars(p, end, v);
      sum += v;
      ++count;
      // When no number follows a minus sign, r.ptr stays at p; the step of one character keeps the
      // loop moving.
      p = r.ptr > p ? r.ptr : p + 1;
    } else {
      ++p;
    }
  }
  return count;
}

// ---------------------------------------------------------------------------
// Benchmarks
// ---------------------------------------------------------------------------

void BM_FloatArrayRead(benchmark::State& state) {
  const std::string& text = texts().floats;
  std::vector<float> got;
  timed(state, "floats", [&] {
    got = lumra_gui::json_get_float_array(text, "positions");
    benchmark::DoNotOptimize(got.data());
  });
  if (got.size() != 3000000u) state.SkipWithError("array not read");
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_FloatArrayRead)->Unit(benchmark::kMillisecond);

void BM_FloatArrayFromChars(benchmark::State& state) {
  const std::string& text = texts().floats;
  size_t count = 0;
  timed(state, "floats_floor", [&] {
    float sum = 0;
    // Starts at the array's bracket, past the leading members. The type of sum selects the float
    // overload of from_chars.
    count = from_chars_loop(text, text.find('['), text.size(), sum);
    benchmark::DoNotOptimize(sum);
  });
  state.counters["numbers"] = static_cast<double>(count);
}
BENCHMARK(BM_FloatArrayFromChars)->Unit(benchmark::kMillisecond);

void BM_MeshRead(benchmark::State& state) {
  const std::string& text = texts().mesh;
  lumra_gui::MeshPreviewData m;
  timed(state, "mesh", [&] {
    // A new object each time keeps one iteration's arrays out of the next; this reset is part of
    // the measured time.
    m = lumra_gui::MeshPreviewData{};
    m.valid = true;
    lumra_gui::read_mesh_reply(text, m);
    benchmark::DoNotOptimize(m.indices.data());
  });
  if (!m.valid || m.indices.size() != 3000000u) state.SkipWithError("mesh not read");
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_MeshRead)->Unit(benchmark::kMillisecond);

// The positions as float, the indices as double, as the reader keeps them.
void BM_MeshFromChars(benchmark::State& state) {
  const std::string& text = texts().mesh;
  // The quotes are part of the search, so only the key itself matches. It splits the text into a
  // float half and a double half.
  const size_t indices = text.find("\"indices\"");
  size_t count = 0;
  timed(state, "mesh_floor", [&] {
    float fsum = 0;
    double dsum = 0;
    count = from_chars_loop(text, 0, indices, fsum) + from_chars_loop(text, indices, text.size(), dsum);
    benchmark::DoNotOptimize(fsum);
    benchmark::DoNotOptimize(dsum);
  });
  // Slightly above 4,500,000, because the numbers in rgba, index_range, bbox and radius are
  // counted along with the positions and indices.
  state.counters["numbers"] = static_cast<double>(count);
}
BENCHMARK(BM_MeshFromChars)->Unit(benchmark::kMillisecond);

}  // namespace

// ---------------------------------------------------------------------------
// main
// ---------------------------------------------------------------------------

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the texts before any benchmark starts, so that their cost falls outside every
  // measurement.
  texts();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& s = seconds();
  // A benchmark filter on the command line can leave out either side; at() would then throw, so
  // the ratio is printed only when both times exist.
  if (s.count("floats") && s.count("floats_floor"))
    std::printf("json_get_float_array / from_chars loop, 3M numbers: %.0f ms / %.0f ms = %.2f (target at most 1.5)\n",
                s.at("floats") * 1e3, s.at("floats_floor") * 1e3, s.at("floats") / s.at("floats_floor"));
  if (s.count("mesh") && s.count("mesh_floor"))
    std::printf("read_mesh_reply / from_chars loop, 1M triangles: %.0f ms / %.0f ms = %.2f\n", s.at("mesh") * 1e3,
                s.at("mesh_floor") * 1e3, s.at("mesh") / s.at("mesh_floor"));
  return 0;
}
