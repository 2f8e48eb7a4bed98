// Export tests: a fresh temporary directory per test, editors built field by
// field, and the independent readers run through /usr/bin/python3.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vis_export.h"

namespace et {

using lumra_gui::VisEditor;
using EditorSetup = std::function<void(VisEditor&)>;

// Binary mode keeps NUL bytes and line ends as stored, so results compare byte for byte. A file
// that cannot be opened gives an empty string, just like an empty file; use listing() where
// existence matters.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so a writer called next finds the whole content in place.
inline void spit(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Standard output of a reader script given one file.
inline std::string run_reader(const char* script, const std::string& file) {
  // The single quotes let the file name hold spaces, but it must not hold a single quote itself.
  // Standard error joins the output, so a Python traceback ends up in the text the caller fails to
  // parse.
  std::string cmd = std::string("/usr/bin/python3 -W ignore ") + LUMRA_EXPORT_TEST_DIR + "/" + script + " '" +
                    file + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Lengths are not checked, so the refusal cases can pass arrays that do not match.
inline void material(VisEditor& ed, std::vector<float> wl, std::vector<float> n, std::vector<float> k) {
  ed.kind = "material";
  ed.plot_ok = true;
  ed.wl = std::move(wl);
  ed.n = std::move(n);
  ed.k = std::move(k);
}

// Sets kind and mode only: xz_ok or stack_ok is the caller's to set, and a mesh set up before
// stays.
inline void films(VisEditor& ed, const char* mode) {
  ed.kind = "films";
  ed.films_mode = mode;
}

// A unit right triangle in the display frame, plus a far vertex.
inline void mesh3d(VisEditor& ed) {
  ed.kind = "geometry";
  ed.geometry_view_mode = "mesh3d";
  ed.mesh.valid = true;
  // Flat x, y, z triples for four vertices, so 3 is the highest valid index though the triangle
  // stops at 2.
  ed.mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  ed.mesh.indices = {0, 1, 2};
}

inline void raster(VisEditor& ed, int rows, int cols, std::vector<float> values) {
  ed.kind = "geometry";
  ed.geometry_view_mode = "raster";
  ed.raster_ok = true;
  ed.rows = rows;
  ed.cols = cols;
  ed.values = std::move(values);
  std::snprintf(ed.colormap, sizeof ed.colormap, "%s", "Viridis");
}

inline VisEditor make(const EditorSetup& setup) {
  VisEditor ed;
  setup(ed);
  return ed;
}

class ExportTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name into its argument, hence a local array and not a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/lumra_export_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Removal needs a writable directory, so a test that locks one must unlock it before it ends.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Names in the directory, sorted.
  std::vector<std::string> listing() const {
    // Directory order is unspecified, so the names are sorted for comparison. Hidden files are
    // included, which is how a leftover temporary shows up.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

}  // namespace et
