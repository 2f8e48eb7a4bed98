// Export file formats.
//
// Index:
//   output file (a new file beside the target, renamed over it when complete)
//   numbers and names
//   CSV writers (n/k, cross-section, stack)
//   binary STL
//   PNG of the raster
//   dispatch and plain text
#include "vis_export.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imgui_ext/plot.h"

namespace lumra_gui {

namespace {

constexpr const char* kErrCannotOpen = "cannot open file";
constexpr const char* kErrWriteFailed = "write failed";
constexpr const char* kErrPngWriteFailed = "png write failed";
constexpr size_t kOutBufferBytes = 256 * 1024;
constexpr int kMaxSymlinkHops = 40;
constexpr int kViridisColormap = 4;

// ---------------------------------------------------------------- output file

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a path names once its symbolic links are followed; the path itself
// when it is no link, does not exist, or the chain is too long or unreadable.
std::string follow_symlinks(const std::string& path) {
  std::string cur = path;
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(cur.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return cur;
    std::string next(buf.data(), static_cast<size_t>(n));
    cur = (!next.empty() && next[0] == '/') ? next : dir_of(cur) + "/" + next;
  }
  return path;
}

mode_t process_umask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "Umask:", 6) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// One output file. Bytes are buffered and written to a new file in the
// target's directory, which commit() renames over the target; a failure at any
// point removes it, so the target keeps its old content.
class OutFile {
 public:
  OutFile() : buf_(new char[kOutBufferBytes]) {}
  ~OutFile() { discard(); }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // False, with nothing created or changed, when path cannot be written.
  bool open(const std::string& path) {
    if (path.empty()) return false;
    target_ = follow_symlinks(path);
    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    // Only a missing file may be created; any other lookup failure would fail an open too.
    if (!exists && errno != ENOENT) return false;
    if (exists && S_ISDIR(st.st_mode)) return false;
    if (exists) {
      // The user must be allowed to write the file itself, not only its directory.
      int probe = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
      if (probe < 0) return false;
      ::close(probe);
    }
    if (exists && !S_ISREG(st.st_mode)) {
      // A device or pipe holds no file content to lose: written in place.
      fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      return fd_ >= 0;
    }
    // Where no new file can be made beside the target (a directory that takes
    // none, a full disk), the target is left alone: written in place, a failing
    // write would cut it.
    std::string tmpl = dir_of(target_) + "/.lumra_export.XXXXXX";
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    tmp_ = tmpl;
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~process_umask());
    (void)fchmod(fd_, mode);  // a file system without modes still takes the data
    return true;
  }

  void write(const void* data, size_t n) {
    if (failed_) return;
    const char* p = static_cast<const char*>(data);
    if (used_ + n > kOutBufferBytes) {
      flush();
      if (n >= kOutBufferBytes) {
        write_all(p, n);
        return;
      }
    }
    std::memcpy(buf_.get() + used_, p, n);
    used_ += n;
  }
  void write(const std::string& s) { write(s.data(), s.size()); }
  // Room for n (at most the buffer size) bytes to be filled in place, then advance(n).
  unsigned char* reserve(size_t n) {
    if (used_ + n > kOutBufferBytes) flush();
    return reinterpret_cast<unsigned char*>(buf_.get() + used_);
  }
  void advance(size_t n) { used_ += n; }
  void put(char c) {
    if (used_ == kOutBufferBytes) flush();
    buf_[used_++] = c;
  }

  // Flushes, closes and renames over the target; false on any failure, with
  // the new file removed.
  bool commit() {
    flush();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) failed_ = true;
    if (!failed_ && !tmp_.empty() && std::rename(tmp_.c_str(), target_.c_str()) != 0) failed_ = true;
    if (failed_) {
      discard();
      return false;
    }
    tmp_.clear();
    return true;
  }

 private:
  void flush() {
    if (used_ > 0 && !failed_) write_all(buf_.get(), used_);
    used_ = 0;
  }
  void write_all(const char* p, size_t n) {
    while (n > 0 && !failed_) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failed_ = true;
        break;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    tmp_.clear();
  }

  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  int fd_ = -1;
  bool failed_ = false;
  std::string target_;
  std::string tmp_;
};

// ---------------------------------------------------------------- numbers and names

// A float as "%g" writes it, with '.' whatever the locale.
void put_number(OutFile& out, float v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::general, 6);
  out.write(buf, static_cast<size_t>(res.ptr - buf));
}

void put_unsigned(OutFile& out, size_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.write(buf, static_cast<size_t>(res.ptr - buf));
}

const char* films_mode_of(const VisEditor& ed) {
  return ed.films_mode.empty() ? "layers_3d" : ed.films_mode.c_str();
}

bool is_kind(const VisEditor& ed, const char* kind) { return ed.kind == kind; }

bool open_or_fail(OutFile& out, const std::string& path, std::string& err) {
  if (out.open(path)) return true;
  err = kErrCannotOpen;
  return false;
}

bool finish(OutFile& out, std::string& err) {
  if (out.commit()) return true;
  err = kErrWriteFailed;
  return false;
}

// ---------------------------------------------------------------- CSV writers

bool write_material_csv(const VisEditor& ed, const std::string& path, std::string& err) {
  size_t count = ed.wl.size();
  if (!ed.plot_ok || count == 0 || ed.n.size() != count) {
    err = "material plot not ready";
    return false;
  }
  bool use_alpha = ed.show_alpha && ed.alpha.size() == count;
  if (!use_alpha && ed.k.size() != count) {
    err = "material k/alpha not ready";
    return false;
  }
  const std::vector<float>& third = use_alpha ? ed.alpha : ed.k;
  OutFile out;
  if (!open_or_fail(out, path, err)) return false;
  out.write(use_alpha ? "wl_um,n,alpha\n" : "wl_um,n,k\n");
  for (size_t i = 0; i < count; ++i) {
    put_number(out, ed.wl[i]);
    out.put(',');
    put_number(out, ed.n[i]);
    out.put(',');
    put_number(out, third[i]);
    out.put('\n');
  }
  return finish(out, err);
}

bool write_films_xz_csv(const VisEditor& ed, const std::string& path, std::string& err) {
  size_t count = ed.xz_x.size();
  if (!ed.xz_ok || count < 2) {
    err = "coating_xz not ready";
    return false;
  }
  for (const auto& profile : ed.xz_z) {
    if (profile.size() != count) {
      err = "coating_xz interface size mismatch";
      return false;
    }
  }
  OutFile out;
  if (!open_or_fail(out, path, err)) return false;
  out.put('x');
  for (size_t i = 0; i < ed.xz_z.size(); ++i) {
    out.write(",iface_", 7);
    put_unsigned(out, i);
  }
  out.put('\n');
  for (size_t j = 0; j < count; ++j) {
    put_number(out, ed.xz_x[j]);
    for (const auto& profile : ed.xz_z) {
      out.put(',');
      put_number(out, profile[j]);
    }
    out.put('\n');
  }
  return finish(out, err);
}

bool write_films_stack_csv(const VisEditor& ed, const std::string& path, std::string& err) {
  if (!ed.stack_ok || ed.stack_depths.empty()) {
    err = "coating_stack not ready";
    return false;
  }
  OutFile out;
  if (!open_or_fail(out, path, err)) return false;
  out.write("label,depth_um,r,g,b,a\n");
  for (size_t i = 0; i < ed.stack_depths.size(); ++i) {
    const std::string label = i < ed.stack_labels.size() ? ed.stack_labels[i] : "?";
    out.put('"');
    for (char c : label) {
      if (c == '"') out.put('"');
      out.put(c);
    }
    out.write("\",", 2);
    put_number(out, ed.stack_depths[i]);
    if (i < ed.stack_rgba.size()) {
      for (float c : ed.stack_rgba[i]) {
        out.put(',');
        put_number(out, c);
      }
    } else {
      out.write(",,,,", 4);
    }
    out.put('\n');
  }
  return finish(out, err);
}

// ---------------------------------------------------------------- binary STL

constexpr char kStlHeaderText[] = "lumra_gui product-frame mesh export";
constexpr size_t kStlHeaderBytes = 80;
constexpr size_t kStlRecordBytes = 50;

void store_u32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void store_f32(unsigned char* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  store_u32(p, bits);
}

bool write_mesh_stl(const VisEditor& ed, const std::string& path, std::string& err) {
  const MeshPreviewData& mesh = ed.mesh;
  if (!mesh.valid || mesh.indices.empty() || mesh.positions.size() < 9) {
    err = "mesh not ready";
    return false;
  }
  if (mesh.indices.size() % 3 != 0) {
    err = "mesh indices not triangles";
    return false;
  }
  uint64_t triangles = mesh.indices.size() / 3;
  if (triangles > 0xFFFFFFFFull) {
    err = "too many triangles";
    return false;
  }
  // Every index is checked before the file is touched: a bad one found while
  // writing would leave a cut file whose count promises more records.
  const size_t vertices = mesh.positions.size() / 3;
  if (vertices <= 0xFFFFFFFFu) {
    const uint32_t limit = static_cast<uint32_t>(vertices);
    uint32_t over = 0;  // a plain loop the compiler vectorises
    for (uint32_t index : mesh.indices) over |= static_cast<uint32_t>(index >= limit);
    if (over) {
      err = "mesh index out of range";
      return false;
    }
  }
  OutFile out;
  if (!open_or_fail(out, path, err)) return false;
  unsigned char header[kStlHeaderBytes + 4] = {};
  std::memcpy(header, kStlHeaderText, sizeof kStlHeaderText - 1);
  store_u32(header + kStlHeaderBytes, static_cast<uint32_t>(triangles));
  out.write(header, sizeof header);

  const float* pos = mesh.positions.data();
  for (size_t t = 0; t < mesh.indices.size(); t += 3) {
    const float* p0 = pos + size_t{mesh.indices[t]} * 3;
    const float* p1 = pos + size_t{mesh.indices[t + 1]} * 3;
    const float* p2 = pos + size_t{mesh.indices[t + 2]} * 3;
    // (x, y, z) on screen is (x, -z, y) in the product: display y (up) is product Z.
    const float a[3] = {p0[0], -p0[2], p0[1]};
    const float b[3] = {p1[0], -p1[2], p1[1]};
    const float c[3] = {p2[0], -p2[2], p2[1]};
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len < 1e-20f) {
      n[0] = 0;
      n[1] = 0;
      n[2] = 1;
    } else {
      n[0] /= len;
      n[1] /= len;
      n[2] /= len;
    }
    unsigned char* rec = out.reserve(kStlRecordBytes);
    for (int k = 0; k < 3; ++k) {
      store_f32(rec + 4 * k, n[k]);
      store_f32(rec + 12 + 4 * k, a[k]);
      store_f32(rec + 24 + 4 * k, b[k]);
      store_f32(rec + 36 + 4 * k, c[k]);
    }
    rec[48] = 0;  // attribute byte count
    rec[49] = 0;
    out.advance(kStlRecordBytes);
  }
  return finish(out, err);
}

// ---------------------------------------------------------------- PNG of the raster

// c x 255 rounded half away from zero; x - whole is exact below 256.
unsigned char channel_byte(float c) {
  if (!(c >= 0)) return 0;
  if (c > 1) return 255;
  const float x = c * 255.0f;
  const int whole = static_cast<int>(x);
  return static_cast<unsigned char>(x - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
}

int colormap_of(const VisEditor& ed) {
  std::string name(ed.colormap, strnlen(ed.colormap, sizeof ed.colormap));
  int index = plot::GetColormapIndex(name.c_str());
  return index < 0 ? kViridisColormap : index;
}

void write_png_bytes(void* ctx, void* data, int size) {
  static_cast<OutFile*>(ctx)->write(data, static_cast<size_t>(size));
}

bool write_raster_png(const VisEditor& ed, const std::string& path, std::string& err) {
  if (!ed.raster_ok || ed.rows <= 0 || ed.cols <= 0 ||
      ed.values.size() != static_cast<uint64_t>(ed.rows) * static_cast<uint64_t>(ed.cols)) {
    err = "raster not ready";
    return false;
  }
  if (ed.cols > INT_MAX / 4) {
    err = kErrPngWriteFailed;
    return false;
  }
  const int cmap = colormap_of(ed);
  std::unique_ptr<unsigned char[]> rgba(new unsigned char[ed.values.size() * 4]);
  unsigned char* px = rgba.get();
  for (float v : ed.values) {
    // The heatmap's own colouring: t clamped, 0.5 for an empty range, NaN lowest.
    ImVec4 c = plot::ColorizeValue(v, ed.vmin, ed.vmax, cmap);
    px[0] = channel_byte(c.x);
    px[1] = channel_byte(c.y);
    px[2] = channel_byte(c.z);
    px[3] = 255;
    px += 4;
  }
  OutFile out;
  if (!out.open(path)) {
    err = kErrPngWriteFailed;
    return false;
  }
  // The encoder builds the picture in its own memory and hands it over at once.
  const bool encoded = stbi_write_png_to_func(write_png_bytes, &out, ed.cols, ed.rows, 4, rgba.get(), ed.cols * 4);
  rgba.reset();
  // A short write or a failing close must not pass for a saved picture.
  if (!encoded || !out.commit()) {
    err = kErrPngWriteFailed;
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- dispatch and plain text

bool vis_exportable(const VisEditor& ed) {
  if (is_kind(ed, "material")) {
    size_t count = ed.wl.size();
    return ed.plot_ok && count > 0 && ed.n.size() == count &&
           ((ed.show_alpha && ed.alpha.size() == count) || ed.k.size() == count);
  }
  auto mesh_ready = [&] {
    return ed.mesh.valid && !ed.mesh.indices.empty() && ed.mesh.positions.size() >= 3;
  };
  if (is_kind(ed, "geometry")) {
    if (ed.geometry_view_mode == "mesh3d") return mesh_ready();
    return ed.raster_ok && ed.rows > 0 && ed.cols > 0 &&
           ed.values.size() == static_cast<uint64_t>(ed.rows) * static_cast<uint64_t>(ed.cols);
  }
  std::string mode = films_mode_of(ed);
  if (mode == "layers_3d") return mesh_ready();
  if (mode == "coating_xz") return ed.xz_ok && ed.xz_x.size() >= 2;
  if (mode == "coating_stack") return ed.stack_ok && !ed.stack_depths.empty();
  return false;
}

std::string sanitize_export_basename(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr) c = '_';
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out.empty() ? "export" : out;
}

std::string suggested_viz_filename(const VisEditor& ed, const std::string& base) {
  const char* suffix = "_viz.bin";
  if (is_kind(ed, "material")) {
    suffix = "_nk.csv";
  } else if (is_kind(ed, "geometry")) {
    suffix = ed.geometry_view_mode == "mesh3d" ? ".stl" : "_eps.png";
  } else {
    std::string mode = films_mode_of(ed);
    if (mode == "layers_3d") suffix = ".stl";
    else if (mode == "coating_xz") suffix = "_xz.csv";
    else if (mode == "coating_stack") suffix = "_stack.csv";
  }
  return sanitize_export_basename(base) + suffix;
}

bool write_vis_export(const VisEditor& ed, const std::string& path, std::string& err) {
  if (is_kind(ed, "material")) return write_material_csv(ed, path, err);
  if (is_kind(ed, "geometry")) {
    if (ed.geometry_view_mode == "mesh3d") return write_mesh_stl(ed, path, err);
    return write_raster_png(ed, path, err);
  }
  std::string mode = films_mode_of(ed);
  if (mode == "layers_3d") return write_mesh_stl(ed, path, err);
  if (mode == "coating_xz") return write_films_xz_csv(ed, path, err);
  if (mode == "coating_stack") return write_films_stack_csv(ed, path, err);
  err = "unknown films_mode";
  return false;
}

bool write_text_file(const std::string& path, const std::string& content, std::string& err) {
  OutFile out;
  if (!open_or_fail(out, path, err)) return false;
  out.write(content);
  return finish(out, err);
}

}  // namespace lumra_gui
