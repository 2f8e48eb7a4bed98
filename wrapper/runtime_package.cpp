// Sections:
//   1. Archive path rule and QPK1 archive
//   2. Stage walk and packing
//   3. Inflating and unpacking
//   4. Manifest key and manifest check
//   5. Runtime cache and download
#include "runtime_package.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fstream>
#include <system_error>
#include <vector>

#include <boost/json.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include "lumra_client.h"
#include "payload_crypto.h"

namespace fs = std::filesystem;

// The fuzz and unit-test builds reach the file-local manifest check.
#if defined(LUMRA_FUZZ_BUILD) || defined(LUMRA_TEST_BUILD)
#define LUMRA_FILE_LOCAL
#else
#define LUMRA_FILE_LOCAL static
#endif

namespace lumra {

LUMRA_FILE_LOCAL bool parse_runtime_manifest_json(const std::string& text, std::string& platform,
                                                  std::string& version, std::string& sha256,
                                                  std::int64_t& size, std::string& err);

namespace {

bool fail(std::string& err, std::string text) {
  err = std::move(text);
  return false;
}

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
std::uint32_t get_u32(std::string_view s, std::size_t pos) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[pos + i]);
  return v;
}
std::uint64_t get_u64(std::string_view s, std::size_t pos) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[pos + i]);
  return v;
}

std::vector<std::string> split_segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Names the runtime cache uses for its own bookkeeping, beside a package's entries.
constexpr const char* kReadyName = ".ready";
constexpr const char* kPartialName = "package.lumra.partial";
constexpr const char* kExtractingName = ".extracting";

bool reserved_top_level(const std::string& path) {
  const std::string top = path.substr(0, path.find('/'));
  return top == kReadyName || top == kExtractingName || top == kPartialName;
}

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// ===========================================================================
// 1. Archive path rule and QPK1 archive
// ===========================================================================

bool runtime_rel_path_ok(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // A NUL would cut the path short at the file system.
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                              : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool build_qpk1(const ArchiveEntries& entries, std::string& out, std::string& err) {
  out.assign(k_qpk1_magic, sizeof k_qpk1_magic);
  if (entries.size() > 0xFFFFFFFFull) return fail(err, "too many QPK1 entries");
  put_u32(out, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [path, data] : entries) {
    if (!runtime_rel_path_ok(path)) return fail(err, "illegal archive path: " + path);
    if (path.size() > 0xFFFFFFFFull) return fail(err, "archive path too long");
    put_u32(out, static_cast<std::uint32_t>(path.size()));
    out.append(path);
    put_u64(out, data.size());
    out.append(data);
  }
  err.clear();
  return true;
}

namespace {

// Checks the entries of a QPK1 archive one by one and hands each path and
// content, as views into blob, to take(path, data), which answers false for a
// path it already holds.
template <class Take>
bool walk_qpk1(std::string_view blob, Take take, std::string& err) {
  const std::uint64_t size = blob.size();
  if (size < 8 || blob.compare(0, 4, k_qpk1_magic, 4) != 0) return fail(err, "invalid QPK1 magic");
  const std::uint32_t count = get_u32(blob, 4);
  std::uint64_t pos = 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos + 4 > size) return fail(err, "truncated QPK1");
    const std::uint64_t len = get_u32(blob, pos);
    if (pos + 4 + len + 8 > size) return fail(err, "truncated QPK1 entry");
    const std::uint64_t end = pos + 4 + len + 8;
    const std::uint64_t n = get_u64(blob, pos + 4 + len);
    if (n > size - end) return fail(err, "truncated QPK1 file");
    const std::string_view path(blob.data() + pos + 4, len);
    if (!runtime_rel_path_ok(path)) return fail(err, "illegal archive path: " + std::string(path));
    if (!take(path, std::string_view(blob.data() + end, n)))
      return fail(err, "duplicate archive path: " + std::string(path));
    pos = end + n;
  }
  if (pos != size) return fail(err, "trailing QPK1 bytes");
  err.clear();
  return true;
}

}  // namespace

bool parse_qpk1(const std::string& blob, ArchiveEntries& entries, std::string& err) {
  entries.clear();
  return walk_qpk1(
      blob,
      [&entries](std::string_view path, std::string_view data) {
        return entries.emplace(std::string(path), std::string(data)).second;
      },
      err);
}

// ===========================================================================
// 2. Stage walk and packing
// ===========================================================================

namespace {

// Reads a whole file into out, whose capacity is reused.
bool read_file(const fs::path& path, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.fd, &st) != 0) return false;
  // One byte beyond the reported size, so that a file grown since is noticed.
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(2 * out.size());
    const ssize_t n = ::read(fd.fd, &out[have], out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return true;
}

// Walks the regular files below stage_dir (links resolved) and hands each to
// visit(rel, path), which answers false (err set) to stop the walk.
template <class Visit>
bool walk_stage(const fs::path& stage_dir, Visit visit, std::string& err) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(stage_dir, ec);
  if (ec || !fs::is_directory(root, ec)) return fail(err, "stage dir missing");

  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return fail(err, "stage walk failed");
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    fs::file_type type = entry.symlink_status(ec).type();
    if (ec || type == fs::file_type::none || type == fs::file_type::unknown ||
        type == fs::file_type::symlink) {
      const fs::file_status st = entry.status(ec);
      if (st.type() == fs::file_type::not_found) {
        type = fs::file_type::not_found;  // dangling link: passed over
      } else if (ec) {
        throw fs::filesystem_error("cannot examine stage entry", entry.path(), ec);
      } else {
        type = st.type();
      }
    }
    if (type == fs::file_type::regular) {
      std::string rel;
      const fs::path canon = fs::weakly_canonical(entry.path(), ec);
      if (!ec) rel = canon.lexically_relative(root).generic_string();
      if (ec || !runtime_rel_path_ok(rel)) return fail(err, "illegal stage path: " + rel);
      if (!visit(std::move(rel), entry.path())) return false;
    }
    it.increment(ec);
    if (ec) return fail(err, "stage walk failed");
  }
  return true;
}

// Feeds bytes to a deflate stream whose output is appended to out.
class Deflater {
 public:
  Deflater(std::string& out, int level) : out_(out) {
    ok_ = deflateInit(&zs_, level) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool feed(const char* data, std::size_t size) { return run(data, size, Z_NO_FLUSH); }
  bool finish() { return run(nullptr, 0, Z_FINISH); }

 private:
  bool run(const char* data, std::size_t size, int flush) {
    if (!ok_) return false;
    while (true) {
      if (zs_.avail_in == 0 && size > 0) {
        const uInt take = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs_.avail_in = take;
        data += take;
        size -= take;
      }
      zs_.next_out = reinterpret_cast<Bytef*>(buf_);
      zs_.avail_out = sizeof buf_;
      const int rc = deflate(&zs_, size > 0 ? Z_NO_FLUSH : flush);
      if (rc == Z_STREAM_ERROR) return false;
      out_.append(buf_, sizeof buf_ - zs_.avail_out);
      if (rc == Z_STREAM_END) return true;
      if (zs_.avail_in == 0 && size == 0 && zs_.avail_out != 0 && flush == Z_NO_FLUSH)
        return true;
    }
  }

  std::string& out_;
  z_stream zs_{};
  bool ok_ = false;
  char buf_[65536];
};

}  // namespace

bool collect_stage_files(const fs::path& stage_dir, ArchiveEntries& entries, std::string& err) {
  entries.clear();
  const bool walked = walk_stage(
      stage_dir,
      [&](std::string rel, const fs::path& path) {
        std::string content;
        if (!read_file(path, content)) return fail(err, "failed to read stage file: " + rel);
        entries.emplace(std::move(rel), std::move(content));
        return true;
      },
      err);
  if (!walked) return false;
  if (entries.empty()) return fail(err, "stage dir empty");
  err.clear();
  return true;
}

// The archive is never held whole: each file is read into one reused buffer
// and fed to deflate behind its QPK1 header, and the compressed bytes land in
// the blob, which is then sealed where it lies.
bool pack_package_bytes(const fs::path& stage_dir, std::string& blob, std::string& err) {
  std::map<std::string, fs::path> files;
  std::uint64_t stage_bytes = 0;  // only to size the blob
  const bool walked = walk_stage(
      stage_dir,
      [&](std::string rel, const fs::path& path) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec) stage_bytes += 16 + rel.size() + size;
        files.emplace(std::move(rel), path);
        return true;
      },
      err);
  if (!walked) return false;
  if (files.empty()) return fail(err, "stage dir empty");
  if (files.size() > 0xFFFFFFFFull) return fail(err, "too many QPK1 entries");
  // Every unpacking refuses these names: no package that holds them is built.
  for (const auto& file : files)
    if (reserved_top_level(file.first)) return fail(err, "reserved archive path: " + file.first);

  // Reserved pages cost nothing until written; growing would copy the blob.
  std::string sealed;
  sealed.reserve(kSealOverheadBytes +
                 compressBound(static_cast<uLong>(std::min<std::uint64_t>(stage_bytes, 0xFFFFFFFFull))));
  sealed.assign(kGcmNonceBytes, '\0');  // the nonce's place
  Deflater deflater(sealed, 9);
  std::string header(k_qpk1_magic, sizeof k_qpk1_magic);
  put_u32(header, static_cast<std::uint32_t>(files.size()));
  if (!deflater.feed(header.data(), header.size())) return fail(err, "zlib compress failed");
  std::uint64_t archive_size = header.size();
  std::string content;
  for (const auto& [rel, path] : files) {
    if (!read_file(path, content)) return fail(err, "failed to read stage file: " + rel);
    if (rel.size() > 0xFFFFFFFFull) return fail(err, "archive path too long");
    header.clear();
    put_u32(header, static_cast<std::uint32_t>(rel.size()));
    header.append(rel);
    put_u64(header, content.size());
    archive_size += header.size() + content.size();
    if (archive_size > 0xFFFFFFFFull) return fail(err, "zlib compress input too large");
    if (!deflater.feed(header.data(), header.size()) ||
        !deflater.feed(content.data(), content.size()))
      return fail(err, "zlib compress failed");
  }
  if (!deflater.finish()) return fail(err, "zlib compress failed");
  content.clear();
  content.shrink_to_fit();

  PayloadKey key;
  if (!load_database_key(key, err)) return false;
  if (!aead_seal_in_place(key, sealed, err)) return false;
  blob = std::move(sealed);
  err.clear();
  return true;
}

// ===========================================================================
// 3. Inflating and unpacking
// ===========================================================================

namespace {

// Output of an inflation. Large blocks are grown with realloc, which moves
// their pages instead of copying them, so the peak stays near the size.
class InflatedBuffer {
 public:
  InflatedBuffer() = default;
  ~InflatedBuffer() { std::free(data_); }
  InflatedBuffer(const InflatedBuffer&) = delete;
  InflatedBuffer& operator=(const InflatedBuffer&) = delete;

  std::size_t size() const { return size_; }
  std::size_t room() const { return cap_ - size_; }
  char* tail() const { return data_ + size_; }
  void grew(std::size_t n) { size_ += n; }
  std::string_view view() const { return {data_, size_}; }

  // Capacity doubles up to 64 MiB, then grows by a quarter, never past max.
  bool grow(std::size_t max) {
    constexpr std::size_t kSteadyBytes = std::size_t{64} << 20;
    if (cap_ >= max) return false;
    std::size_t next = cap_ < kSteadyBytes ? std::max<std::size_t>(2 * cap_, 1 << 20) : cap_ + cap_ / 4;
    next = std::min(next, max);
    char* p = static_cast<char*>(std::realloc(data_, next));
    if (!p) throw std::bad_alloc();
    data_ = p;
    cap_ = next;
    return true;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

// A zlib stream fed in pieces; the output is refused once it would pass max.
class Inflater {
 public:
  explicit Inflater(std::uint64_t max)
      : max_(static_cast<std::size_t>(std::min<std::uint64_t>(max, SIZE_MAX))) {
    started_ = inflateInit(&zs_) == Z_OK;
  }
  ~Inflater() {
    if (started_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // False once the stream is refused; bytes after its end are ignored.
  bool feed(const char* data, std::size_t size) {
    if (!started_ || failed_) return false;
    while (!ended_ && size > 0) {
      const uInt take = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      zs_.avail_in = take;
      if (!run()) return false;
      data += take;
      size -= take;
    }
    return true;
  }

  bool started() const { return started_; }
  // The whole stream arrived and was accepted.
  bool complete() const { return started_ && !failed_ && ended_; }
  const InflatedBuffer& out() const { return out_; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  // Inflates until the input is used up (and no output is left pending) or
  // the stream ends.
  bool run() {
    bool pending = false;  // the output filled up: more may come without input
    while (!ended_ && (zs_.avail_in > 0 || pending)) {
      if (out_.room() == 0 && !out_.grow(max_)) {
        // At the cap: one spare byte tells a stream that has more to give.
        unsigned char spare = 0;
        zs_.next_out = &spare;
        zs_.avail_out = 1;
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        if (zs_.avail_out == 0) return fail();
        if (rc == Z_STREAM_END) ended_ = true;
        else if (rc == Z_BUF_ERROR && zs_.avail_in == 0) break;
        else if (rc != Z_OK) return fail();
        pending = false;
        continue;
      }
      const std::size_t room = std::min<std::size_t>(out_.room(), UINT_MAX);
      zs_.next_out = reinterpret_cast<Bytef*>(out_.tail());
      zs_.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      out_.grew(room - zs_.avail_out);
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc == Z_BUF_ERROR && zs_.avail_in == 0) break;  // wants more input
      else if (rc != Z_OK) return fail();
      pending = zs_.avail_out == 0;
    }
    return true;
  }

  z_stream zs_{};
  std::size_t max_;
  InflatedBuffer out_;
  bool started_ = false;
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace

bool zlib_inflate(const std::string& in, std::uint64_t max_bytes, std::string& out,
                  std::string& err) {
  Inflater inflater(max_bytes);
  if (!inflater.started()) return fail(err, "inflateInit failed");
  // A small blob must not be able to claim unbounded memory.
  if (!inflater.feed(in.data(), in.size()) || !inflater.complete())
    return fail(err, "zlib decompress failed");
  out.assign(inflater.out().view());
  err.clear();
  return true;
}

namespace {

enum class WriteResult { ok, escape, parent_failed, write_failed };

// Opens (creating when missing) one directory below dir without following a
// link, so that no entry can lead outside the destination.
WriteResult open_subdir(int dir, const std::string& name, Fd& out) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return WriteResult::escape;
    if (!S_ISDIR(st.st_mode)) return WriteResult::parent_failed;
  } else if (errno == ENOENT) {
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST)
      return WriteResult::parent_failed;
  } else {
    return WriteResult::parent_failed;
  }
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ELOOP ? WriteResult::escape : WriteResult::parent_failed;
  out = std::move(fd);
  return WriteResult::ok;
}

// A new file beside the target, created exclusively under a name of its own.
Fd create_fresh_file(int dir, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = ".lumra-new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) return fd;
  }
  return Fd();
}

// Writes the content as a new file and renames it over the target: an
// existing file is replaced, never written in place, so a hard link to a file
// outside the destination keeps its content, and a pipe, socket or device at
// the target is refused without being opened.
WriteResult write_entry(int base, const std::string& path, std::string_view data) {
  const std::vector<std::string> segs = split_segments(path);
  Fd holder;
  int dir = base;
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    Fd next;
    const WriteResult r = open_subdir(dir, segs[i], next);
    if (r != WriteResult::ok) return r;
    holder = std::move(next);
    dir = holder.fd;
  }
  const std::string& name = segs.back();
  struct stat st {};
  bool replacing = false;
  mode_t keep_mode = 0;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return WriteResult::escape;  // a link, dangling or not
    if (!S_ISREG(st.st_mode)) return WriteResult::write_failed;
    replacing = true;
    keep_mode = st.st_mode & 0777;  // a replaced file keeps its mode
  } else if (errno != ENOENT) {
    return WriteResult::write_failed;
  }
  std::string fresh;
  Fd fd = create_fresh_file(dir, fresh);
  if (!fd) return WriteResult::write_failed;
  bool ok = write_all(fd.fd, data) && (!replacing || ::fchmod(fd.fd, keep_mode) == 0);
  ok = ::close(fd.fd) == 0 && ok;
  fd.fd = -1;
  ok = ok && ::renameat(dir, fresh.c_str(), dir, name.c_str()) == 0;
  if (!ok) ::unlinkat(dir, fresh.c_str(), 0);
  return ok ? WriteResult::ok : WriteResult::write_failed;
}

}  // namespace

bool unpack_package_bytes(const std::string& blob, const fs::path& dest_dir, std::string& err) {
  PayloadKey key;
  if (!load_database_key(key, err)) return false;
  // Each decrypted piece goes straight to the inflater: no whole decrypted
  // copy of the blob is held beside the archive. Nothing of it is used
  // before the tag is found good.
  Inflater inflater(kMaxInflatedBytes);
  if (!aead_open_pieces(
          key, blob,
          [&inflater](const char* data, std::size_t size) { return inflater.feed(data, size); },
          err))
    return false;
  if (!inflater.started()) return fail(err, "inflateInit failed");
  if (!inflater.complete()) return fail(err, "zlib decompress failed");
  // Views into the inflated archive, which stays alive until the last file is written.
  std::map<std::string_view, std::string_view> entries;
  const bool parsed = walk_qpk1(
      inflater.out().view(),
      [&entries](std::string_view path, std::string_view data) {
        return entries.emplace(path, data).second;
      },
      err);
  if (!parsed) return false;
  // These names would be deleted or break the cache's move-up while success is reported.
  for (const auto& entry : entries)
    if (reserved_top_level(std::string(entry.first)))
      return fail(err, "reserved archive path: " + std::string(entry.first));

  std::error_code ec;
  fs::create_directories(dest_dir, ec);
  if (ec) return fail(err, "failed to create dest dir");
  const fs::path base = fs::weakly_canonical(dest_dir, ec);
  if (ec) return fail(err, "dest canonical failed");
  if (entries.empty()) {
    err.clear();
    return true;
  }
  Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return fail(err, "dest canonical failed");

  for (const auto& [path_view, data] : entries) {
    const std::string path(path_view);
    switch (write_entry(base_fd.fd, path, data)) {
      case WriteResult::ok:
        break;
      case WriteResult::escape:
        return fail(err, "path escape: " + path);
      case WriteResult::parent_failed:
        return fail(err, "failed to create parent for: " + path);
      case WriteResult::write_failed:
        return fail(err, "failed to write: " + path);
    }
  }
  err.clear();
  return true;
}

// ===========================================================================
// 4. Manifest key and manifest check
// ===========================================================================

namespace {

bool lower_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

LUMRA_FILE_LOCAL bool wire_segment_ok(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  if (s.find("__") != std::string_view::npos) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool build_runtime_manifest_key(const std::string& product, const std::string& platform,
                                const std::string& ref, std::string& key, std::string& err) {
  if (!wire_segment_ok(product)) return fail(err, "invalid product: " + product);
  bool platform_ok = !platform.empty() && platform.size() <= 128 &&
                     platform.find("__") == std::string::npos;
  for (char c : platform)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      platform_ok = false;
  if (!platform_ok) return fail(err, "invalid platform_id: " + platform);
  std::string platform_key = platform;
  for (char& c : platform_key)
    if (c == '-') c = '_';
  if (!wire_segment_ok(platform_key)) return fail(err, "invalid platform_key: " + platform_key);

  std::string out = product + "__" + platform_key;
  if (ref == "latest") {
  } else if (ref == "latest_trial") {
    out += "__trial";
  } else if (lower_hex64(ref)) {
    out += "__s_" + ref;
  } else {
    return fail(err, "invalid runtime ref: " + ref);
  }
  key = std::move(out);
  err.clear();
  return true;
}

LUMRA_FILE_LOCAL bool parse_runtime_manifest_json(const std::string& text, std::string& platform,
                                                  std::string& version, std::string& sha256,
                                                  std::int64_t& size, std::string& err) {
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(text, ec);
  if (ec || !doc.is_object()) return fail(err, "manifest must be object");
  const boost::json::object& obj = doc.get_object();
  for (const char* name : {"platform", "version", "sha256", "size", "chunk_size", "format"})
    if (!obj.contains(name)) return fail(err, std::string("manifest missing ") + name);

  const boost::json::value& format = obj.at("format");
  if (!format.is_string() || format.get_string() != "lumra_runtime_v1")
    return fail(err, "unsupported runtime format");
  const boost::json::value& chunk = obj.at("chunk_size");
  const bool chunk_ok = (chunk.is_int64() && chunk.get_int64() == 1048576) ||
                        (chunk.is_uint64() && chunk.get_uint64() == 1048576);
  if (!chunk_ok) return fail(err, "manifest chunk_size must be 1048576");
  const boost::json::value& p = obj.at("platform");
  const boost::json::value& v = obj.at("version");
  const boost::json::value& s = obj.at("sha256");
  if (!p.is_string() || !v.is_string() || !s.is_string())
    return fail(err, "manifest field type invalid");
  platform.assign(p.get_string().data(), p.get_string().size());
  version.assign(v.get_string().data(), v.get_string().size());
  sha256.assign(s.get_string().data(), s.get_string().size());
  if (!lower_hex64(sha256)) return fail(err, "manifest sha256 invalid");

  const boost::json::value& sz = obj.at("size");
  if (sz.is_int64()) {
    size = sz.get_int64();
  } else if (sz.is_uint64()) {
    size = -1;  // above 2^63 - 1
  } else {
    return fail(err, "manifest size invalid");
  }
  if (size < 0) return fail(err, "manifest size invalid");
  err.clear();
  return true;
}

// ===========================================================================
// 5. Runtime cache and download
// ===========================================================================

namespace {

std::string hex_lower(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 0x0f]);
  }
  return out;
}

// The cache lives in the shared temporary directory: each level is created
// 0700 and used only when it is a real directory of ours that nobody else can
// write, so no other user can plant a ready package or redirect the writes.
bool open_private_dir(int parent, const char* name, const fs::path& shown, Fd& out,
                      std::string& err) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
    return fail(err, "failed to create cache dir");
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(err, "unsafe runtime cache dir: " + shown.string());
  out = std::move(fd);
  return true;
}

bool marker_matches(const fs::path& marker, const std::string& sha256) {
  std::error_code ec;
  if (!fs::is_regular_file(marker, ec)) return false;
  std::ifstream in(marker, std::ios::binary);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.pop_back();
  return line == sha256;
}

// Writes a file of the cache directory afresh: what is there is removed and
// the file is created exclusively, so a link planted at its name is never
// followed out of the directory. A link gives the unsafe-directory text, any
// other failure the caller's text.
bool write_cache_file(int dir, const fs::path& cache_dir, const char* name, std::string_view data,
                      const char* failure, std::string& err) {
  const std::string unsafe = "unsafe runtime cache dir: " + cache_dir.string();
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(err, unsafe);
    ::unlinkat(dir, name, 0);  // a directory stays, and the creation below fails
  }
  Fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    const bool link = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    return fail(err, link ? unsafe : failure);
  }
  bool ok = write_all(fd.fd, data);
  ok = ::close(fd.fd) == 0 && ok;
  fd.fd = -1;
  return ok || fail(err, failure);
}

// Client error text, else the server's message, else the fallback.
std::string request_error(const std::string& client_err, const Response& r, const char* fallback) {
  if (!client_err.empty()) return client_err;
  if (!r.message.empty()) return r.message;
  return fallback;
}

}  // namespace

bool ensure_runtime(Client& client, const std::string& product, const std::string& ref,
                    const std::string& platform, EnsureRuntimeResult& result, std::string& err) {
  if (platform.empty()) return fail(err, "platform required");
  std::string manifest_key;
  if (!build_runtime_manifest_key(product, platform, ref, manifest_key, err)) return false;

  std::string client_err;
  Response manifest = client.runtime_manifest(manifest_key, client_err);
  if (!manifest.ok)
    return fail(err, request_error(client_err, manifest, "RUNTIME_MANIFEST failed"));
  std::string m_platform, version, sha256;
  std::int64_t size = 0;
  if (!parse_runtime_manifest_json(manifest.payload_json, m_platform, version, sha256, size, err))
    return false;
  if (m_platform != platform) return fail(err, "manifest platform mismatch vs request");

  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) return fail(err, "temp directory unavailable");
  const fs::path root = temp / "lumra_runtime";
  const fs::path cache_dir = root / sha256;
  const fs::path marker = cache_dir / kReadyName;

  Fd temp_fd(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!temp_fd) return fail(err, "temp directory unavailable");
  Fd root_fd, cache_fd;
  if (!open_private_dir(temp_fd.fd, "lumra_runtime", root, root_fd, err)) return false;
  if (!open_private_dir(root_fd.fd, sha256.c_str(), cache_dir, cache_fd, err)) return false;
  // Held from the cache check to the marker, so that two programs ensuring the
  // same digest run one after the other instead of sharing the staging files.
  while (::flock(cache_fd.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(err, "failed to lock cache dir: " + cache_dir.string());
  }

  if (!marker_matches(marker, sha256)) {
    std::string buffer;
    buffer.reserve(static_cast<std::size_t>(size));
    const std::uint64_t usize = static_cast<std::uint64_t>(size);
    const std::uint64_t chunks = (usize + kRuntimeChunkBytes - 1) / kRuntimeChunkBytes;
    for (std::uint64_t i = 0; i < chunks; ++i) {
      client_err.clear();
      Response chunk = client.runtime_chunk(sha256, static_cast<unsigned int>(i), client_err);
      if (!chunk.ok) return fail(err, request_error(client_err, chunk, "RUNTIME_CHUNK failed"));
      if (chunk.blob.empty() && i + 1 != chunks)
        return fail(err, "RUNTIME_CHUNK missing blob bytes");
      buffer.append(chunk.blob);
    }
    if (buffer.size() != usize) return fail(err, "downloaded size mismatch");

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_Digest(buffer.data(), buffer.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1)
      return fail(err, "sha256 failed");
    if (hex_lower(digest, digest_len) != sha256)
      return fail(err, "downloaded package sha256 mismatch");

    const fs::path partial = cache_dir / kPartialName;
    if (!write_cache_file(cache_fd.fd, cache_dir, kPartialName, buffer,
                          "failed to write partial package", err))
      return false;

    const fs::path staging = cache_dir / kExtractingName;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) return fail(err, "failed to create extract dir");
    if (!unpack_package_bytes(buffer, staging, err)) return false;
    buffer.clear();
    buffer.shrink_to_fit();

    std::vector<fs::path> extracted;
    fs::directory_iterator it(staging, ec);
    if (ec) return fail(err, "extract walk failed");
    for (const fs::directory_iterator end; it != end;) {
      extracted.push_back(it->path());
      it.increment(ec);
      if (ec) return fail(err, "extract walk failed");
    }
    for (const fs::path& from : extracted) {
      const fs::path dest = cache_dir / from.filename();
      if (fs::symlink_status(dest, ec).type() != fs::file_type::not_found) fs::remove_all(dest, ec);
      fs::rename(from, dest, ec);
      if (ec) return fail(err, "failed to move extracted entry");
    }
    fs::remove(staging, ec);
    fs::remove(partial, ec);

    if (!write_cache_file(cache_fd.fd, cache_dir, kReadyName, sha256 + "\n",
                          "failed to write ready marker", err))
      return false;
  }

  result.cache_dir = cache_dir;
  result.sha256 = sha256;
  result.version = version;
  err.clear();
  return true;
}

}  // namespace lumra
