// Export writers and the mesh upload beside their bare cost: the raster PNG
// (1024 x 1024) beside stbi_write_png_to_func on the ready pixels; the STL of
// about a million triangles beside one write of the same bytes; the n/k CSV
// of 100 000 rows beside snprintf("%g") and one write; set_mesh of the same
// mesh beside glBufferData of its three buffers (needs a display: run under
// xvfb-run, else those two are skipped).
//
// Sections: fixtures, PNG, STL, CSV, mesh upload, main.

#include <fcntl.h>
#include <stb_image_write.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/glcorearb.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3_loader.h>
#include <benchmark/benchmark.h>

#include "gl_window.h"
#include "imgui_ext/plot.h"
#include "mesh_gl.h"
#include "vis_export.h"

namespace {

using lumra_gui::MeshPreviewData;
using lumra_gui::VisEditor;

// ---------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------

constexpr int kRasterSide = 1024;
constexpr int kGridSide = 708;  // 2 x 707 x 707 = 999 698 triangles
constexpr int kCsvRows = 100000;

// Under TMPDIR (/tmp by default); TMPDIR=/dev/shm leaves the disk out.
std::string bench_dir() {
  // The static makes the directory once, on first use, and the benchmarks share it until main
  // removes it. mkdtemp replaces the X characters in place, hence the writable buffer. An empty
  // TMPDIR counts as unset.
  static std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumra_export_bench_XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

void write_once(const std::string& path, const void* data, size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A short write aborts instead of being continued, so a finished run is known to have used
  // exactly one write call per file. Without an fsync, the time covers handing the bytes to the
  // kernel.
  if (fd < 0 || ::write(fd, data, n) != static_cast<ssize_t>(n)) std::abort();
  ::close(fd);
}

// A smooth permittivity-like field with a few sharp inclusions.
VisEditor& raster_editor() {
  // Built once, on first use. The benchmarks fetch the editor before their timed loop, so building
  // it is not measured.
  static VisEditor ed = [] {
    VisEditor e;
    e.kind = "geometry";
    e.geometry_view_mode = "raster";
    e.raster_ok = true;
    e.rows = e.cols = kRasterSide;
    e.values.resize(static_cast<size_t>(kRasterSide) * kRasterSide);
    for (int r = 0; r < kRasterSide; ++r)
      for (int c = 0; c < kRasterSide; ++c) {
        float x = c / 64.0f, y = r / 64.0f;
        float v = 2.0f + std::sin(x) * std::cos(y * 0.7f);
        // Picks blocks of 96 x 96 pixels whose row and column numbers add up to a multiple of 5,
        // such as the one at r = 0, c = 480. The wave lies between 1 and 3 and the blocks between
        // 4 and 6, which is why vmin is 1 and vmax 6.
        if (((r / 96) + (c / 96)) % 5 == 0) v += 3.0f;
        e.values[static_cast<size_t>(r) * kRasterSide + c] = v;
      }
    e.vmin = 1;
    e.vmax = 6;
    std::snprintf(e.colormap, sizeof e.colormap, "%s", "Viridis");
    return e;
  }();
  return ed;
}

// A wavy sheet: one vertex per grid point, two triangles per cell.
VisEditor& mesh_editor() {
  static VisEditor ed = [] {
    VisEditor e;
    e.kind = "geometry";
    e.geometry_view_mode = "mesh3d";
    MeshPreviewData& m = e.mesh;
    m.valid = true;
    for (int i = 0; i < kGridSide; ++i)
      for (int j = 0; j < kGridSide; ++j) {
        float x = i / float(kGridSide), z = j / float(kGridSide);
        m.positions.insert(m.positions.end(), {x, 0.05f * std::sin(20 * x) * std::cos(15 * z), z});
      }
    for (uint32_t i = 0; i + 1 < kGridSide; ++i)
      for (uint32_t j = 0; j + 1 < kGridSide; ++j) {
        // Vertex numbers follow the push order above, i * 708 + j. The first cell has a = 0, b =
        // 1, c = 708, d = 709 and gives the triangles 0, 708, 1 and 1, 708, 709, which share the
        // edge from b to c.
        uint32_t a = i * kGridSide + j, b = a + 1, c = a + kGridSide, d = c + 1;
        m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
      }
    // Minimum and maximum of x, then y, then z; the sheet's height stays within 0.05 of zero.
    const float box[6] = {0, 1, -0.05f, 0.05f, 0, 1};
    std::copy(box, box + 6, m.bbox);
    // A little over half the diagonal of the box, sqrt(1 + 0.01 + 1) / 2 = 0.709.
    m.radius = 0.75f;
    MeshPreviewData::Part half;
    // Two triangles per cell make the triangle count even, so the halfway index falls between
    // triangles: 2 999 094 / 2 = 1 499 547 = 3 x 499 849. The second part takes the remainder and
    // is half transparent.
    half.index_count = static_cast<int>(m.indices.size() / 2);
    MeshPreviewData::Part rest = half;
    rest.first_index = half.index_count;
    rest.index_count = static_cast<int>(m.indices.size()) - half.index_count;
    rest.rgba[3] = 0.5f;
    m.parts = {half, rest};
    return e;
  }();
  return ed;
}

VisEditor& material_editor() {
  static VisEditor ed = [] {
    VisEditor e;
    e.kind = "material";
    e.plot_ok = true;
    for (int i = 0; i < kCsvRows; ++i) {
      float wl = 0.2f + i * 2e-5f;
      e.wl.push_back(wl);
      e.n.push_back(1.45f + 0.003f / (wl * wl));
      // Every seventh k is exactly zero, so the CSV mixes the short text 0 with long values in
      // exponent form.
      e.k.push_back(i % 7 == 0 ? 0.0f : 1e-4f * std::exp(-wl * 3));
    }
    return e;
  }();
  return ed;
}

void expect_export(benchmark::State& state, const VisEditor& ed, const char* name) {
  const std::string path = bench_dir() + "/" + name;
  std::string err;
  for (auto _ : state)
    if (!lumra_gui::write_vis_export(ed, path, err)) state.SkipWithError(err.c_str());
  // The editor does not change between iterations, so the size of the last file stands for all of
  // them.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

void BM_PngExport(benchmark::State& state) { expect_export(state, raster_editor(), "raster.png"); }

void BM_PngEncodeReadyPixels(benchmark::State& state) {
  const VisEditor& ed = raster_editor();
  std::vector<unsigned char> rgba;
  const int cmap = lumra_gui::plot::GetColormapIndex("Viridis");
  // Colours are mapped before the timed loop, which leaves only the PNG encoding to measure. The
  // colormap name has to match the one set in raster_editor for the pixels to be comparable.
  for (float v : ed.values) {
    ImVec4 c = lumra_gui::plot::ColorizeValue(v, ed.vmin, ed.vmax, cmap);
    rgba.insert(rgba.end(), {static_cast<unsigned char>(std::lround(c.x * 255)),
                             static_cast<unsigned char>(std::lround(c.y * 255)),
                             static_cast<unsigned char>(std::lround(c.z * 255)), 255});
  }
  std::vector<unsigned char> png;
  for (auto _ : state) {
    png.clear();
    // The encoder hands its output to the callback, which appends it to png through ctx. The
    // lambda captures nothing, as it must to convert to a C function pointer. Nothing is written
    // to disk here, unlike in BM_PngExport.
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
          auto* out = static_cast<std::vector<unsigned char>*>(ctx);
          out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &png, ed.cols, ed.rows, 4, rgba.data(), ed.cols * 4);
    benchmark::DoNotOptimize(png.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(png.size()));
}

// ---------------------------------------------------------------------------
// STL
// ---------------------------------------------------------------------------

void BM_StlExport(benchmark::State& state) { expect_export(state, mesh_editor(), "mesh.stl"); }

void BM_StlOneWrite(benchmark::State& state) {
  std::string err;
  const std::string ref = bench_dir() + "/mesh_ref.stl";
  // The exporter runs once, untimed, to produce the reference, so the loop below writes exactly
  // the bytes that BM_StlExport produces.
  if (!lumra_gui::write_vis_export(mesh_editor(), ref, err)) state.SkipWithError(err.c_str());
  std::vector<char> bytes(std::filesystem::file_size(ref));
  int fd = ::open(ref.c_str(), O_RDONLY);
  // A failed open ends here too, since read on -1 returns -1.
  if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
  const std::string path = bench_dir() + "/mesh_once.stl";
  for (auto _ : state) write_once(path, bytes.data(), bytes.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------
// CSV
// ---------------------------------------------------------------------------

void BM_CsvExport(benchmark::State& state) { expect_export(state, material_editor(), "nk.csv"); }

void BM_CsvSnprintfOneWrite(benchmark::State& state) {
  const VisEditor& ed = material_editor();
  const std::string path = bench_dir() + "/nk_once.csv";
  std::string text;
  for (auto _ : state) {
    text = "wl_um,n,k\n";
    char line[96];
    for (size_t i = 0; i < ed.wl.size(); ++i) {
      // snprintf returns the length it wanted, so n is right for append only if nothing was cut
      // off. A %g takes at most 13 characters, so a line needs at most 42 of the 96 bytes.
      int n = std::snprintf(line, sizeof line, "%g,%g,%g\n", ed.wl[i], ed.n[i], ed.k[i]);
      text.append(line, static_cast<size_t>(n));
    }
    write_once(path, text.data(), text.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// ---------------------------------------------------------------------------
// Mesh upload
// ---------------------------------------------------------------------------

PFNGLFINISHPROC g_finish = nullptr;  // not in the backend's loader

bool gl_context() {
  // Tried once; after a failure both upload benchmarks skip without trying again.
  static bool ok = [] {
    if (!glfwInit() || !test_support::open_gl33_window(64, 64, "bench")) return false;
    g_finish = reinterpret_cast<PFNGLFINISHPROC>(imgl3wGetProcAddress("glFinish"));
    return g_finish != nullptr;
  }();
  return ok;
}

// With the session's normals (arg 1) or computed from the triangles (arg 0).
void BM_SetMesh(benchmark::State& state) {
  if (!gl_context()) return state.SkipWithError("no GL context (run under xvfb-run)");
  MeshPreviewData& m = mesh_editor().mesh;
  // With arg 1 the normals are computed here, outside the timed loop; with arg 0 set_mesh receives
  // none.
  if (state.range(0)) m.normals = lumra_gui::mesh_vertex_normals(m);
  else m.normals.clear();
  lumra_gui::MeshGlPreview preview;
  for (auto _ : state) {
    preview.set_mesh(m);
    // Waits until GL has carried out the upload; otherwise the loop could time little more than
    // the queuing of commands.
    g_finish();
  }
  // The mesh belongs to the shared editor, so it goes back to having no normals, as it was built.
  m.normals.clear();
}

void BM_BufferDataOfTheMesh(benchmark::State& state) {
  if (!gl_context()) return state.SkipWithError("no GL context (run under xvfb-run)");
  const MeshPreviewData& m = mesh_editor().mesh;
  const std::vector<float> normals = lumra_gui::mesh_vertex_normals(m);
  GLuint vao = 0, bufs[3] = {};
  glGenVertexArrays(1, &vao);
  glGenBuffers(3, bufs);
  // In a core profile the index buffer binding is kept in the vertex array object, so one must be
  // bound before GL_ELEMENT_ARRAY_BUFFER is used.
  glBindVertexArray(vao);
  for (auto _ : state) {
    glBindBuffer(GL_ARRAY_BUFFER, bufs[0]);
    // Sizes are in bytes, 4 per float or 32-bit index: 708 x 708 x 3 floats make 6 015 168 bytes
    // of positions.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.positions.size() * 4), m.positions.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, bufs[1]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(normals.size() * 4), normals.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bufs[2]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.indices.size() * 4), m.indices.data(),
                 GL_STATIC_DRAW);
    g_finish();
  }
  glBindVertexArray(0);
  glDeleteBuffers(3, bufs);
  glDeleteVertexArrays(1, &vao);
}

// The benchmark library may call a function several times to settle the iteration count, so the
// setup ahead of each loop must be repeatable.
BENCHMARK(BM_PngExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeReadyPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StlExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StlOneWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvSnprintfOneWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetMesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferDataOfTheMesh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // If no benchmark asked for the directory, this call creates it and removes it at once. With ec
  // a failed removal does not throw, and the exit code stays 0.
  std::filesystem::remove_all(bench_dir(), ec);
  return 0;
}
