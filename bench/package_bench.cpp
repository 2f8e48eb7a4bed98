// Runtime packages: packing a 64 MiB staged tree beside zlib's compress2 at
// level 9 alone on the same archive bytes; unpacking beside inflate alone
// plus the file writes; ensure_runtime of that package over loopback beside
// one frame of the same size. Before those, the peak memory of unpacking a
// 1 GiB package and a blob that inflates past the cap, each measured in a
// child process of its own.
//
// Sections: the staged tree, fixture, packing, unpacking, runtime download,
// peak memory, main.

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "lumra_client.h"
#include "payload_crypto.h"
#include "runtime_package.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// The staged tree
// ---------------------------------------------------------------------------

constexpr std::size_t kStageBytes = 64u << 20;
constexpr int kStageFiles = 128;  // sizes alternate 256 KiB and 768 KiB
const char* const kProduct = "benchpkg";
const char* const kPlatform = "linux-x86_64";

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// A mix that compresses roughly like a runtime: text (sources, docs), code-like
// bytes (few distinct values, repeated patterns) and incompressible data.
std::string file_content(int index, std::size_t size) {
  Rng rng{0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(index + 1) * 0x100000001B3ull};
  std::string out;
  out.reserve(size);
  switch (index % 10) {
    case 0: case 1: case 2: case 3: {
      static std::vector<std::string> words = [] {
        Rng w{42};
        std::vector<std::string> v;
        for (int i = 0; i < 400; ++i) {
          std::string word;
          const int len = 2 + static_cast<int>(w.next() % 9);
          for (int j = 0; j < len; ++j) word.push_back(static_cast<char>('a' + w.next() % 26));
          v.push_back(word);
        }
        return v;
      }();
      while (out.size() < size) {
        out += words[rng.next() % words.size()];
        out.push_back(rng.next() % 12 == 0 ? '\n' : ' ');
      }
      break;
    }
    case 4: case 5: case 6: {
      char pattern[16];
      while (out.size() < size) {
        for (char& c : pattern) c = static_cast<char>(rng.next() % 24);
        const int repeats = 1 + static_cast<int>(rng.next() % 4);
        for (int r = 0; r < repeats; ++r) {
          out.append(pattern, sizeof pattern);
          out[out.size() - 1 - rng.next() % 16] = static_cast<char>(rng.next());
        }
      }
      break;
    }
    default:
      while (out.size() < size) {
        const std::uint64_t v = rng.next();
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
  }
  out.resize(size);
  return out;
}

void write_stage(const fs::path& root, int files = kStageFiles) {
  const char* dirs[] = {"bin", "lib", "lib/python3/site-packages", "share/data",
                        "share/doc", "plugins/io", "plugins/solvers", "etc"};
  for (int i = 0; i < files; ++i) {
    const std::size_t size = (i % 2 ? 768u : 256u) << 10;
    const fs::path dir = root / dirs[i % 8];
    fs::create_directories(dir);
    std::ofstream f(dir / ("file_" + std::to_string(i) + ".dat"), std::ios::binary);
    const std::string content = file_content(i, size);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

struct FileSlice {
  std::string path;
  std::size_t offset = 0;  // of the content inside the archive
  std::size_t size = 0;
};

struct Fixture {
  fs::path root;      // private temporary directory, also TMPDIR
  fs::path stage;
  std::string archive;     // QPK1 of the stage
  std::string compressed;  // compress2 level 9 of archive
  std::string blob;        // pack_package_bytes of the stage
  std::vector<FileSlice> files;
  std::string sha256;
  std::unique_ptr<lumra_bench::DevServerProcess> server;
};

Fixture* g = nullptr;

bool compress_level9(const std::string& in, std::string& out) {
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  out.resize(len);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()),
                9) != Z_OK)
    return false;
  out.resize(len);
  return true;
}

// Content offsets of the entries, in archive order (path length, path, data
// length, data; little-endian).
std::vector<FileSlice> archive_slices(const std::string& a) {
  std::vector<FileSlice> out;
  auto u32 = [&a](std::size_t p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(a[p + i]);
    return v;
  };
  auto u64 = [&a](std::size_t p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(a[p + i]);
    return v;
  };
  const std::uint32_t count = u32(4);
  std::size_t pos = 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t plen = u32(pos);
    FileSlice s;
    s.path = a.substr(pos + 4, plen);
    s.size = static_cast<std::size_t>(u64(pos + 4 + plen));
    s.offset = pos + 4 + plen + 8;
    pos = s.offset + s.size;
    out.push_back(std::move(s));
  }
  return out;
}

// The private temporary directory, also TMPDIR, and the payload key.
bool set_up_root(Fixture& f) {
  if (!f.root.empty()) return true;
  char tmpl[] = "/tmp/lumra_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  f.root = tmpl;
  setenv("TMPDIR", tmpl, 1);
  // A key of the benchmark's own when the environment gives none.
  setenv("LUMRA_KEY", "bench-key-0123456789abcdef0123456789", 0);
  return true;
}

bool set_up(Fixture& f) {
  if (!set_up_root(f)) return false;
  f.stage = f.root / "stage";
  write_stage(f.stage);

  std::string err;
  lumra::ArchiveEntries entries;
  if (!lumra::collect_stage_files(f.stage, entries, err) ||
      !lumra::build_qpk1(entries, f.archive, err) || !compress_level9(f.archive, f.compressed) ||
      !lumra::pack_package_bytes(f.stage, f.blob, err)) {
    std::fprintf(stderr, "set-up failed: %s\n", err.c_str());
    return false;
  }
  f.files = archive_slices(f.archive);
  f.sha256 = sha256_hex(f.blob);
  std::fprintf(stderr, "stage %zu bytes in %zu files; archive %zu, compressed %zu, blob %zu\n",
               kStageBytes, f.files.size(), f.archive.size(), f.compressed.size(),
               f.blob.size());

  // The package served by the development server.
  const fs::path runtime_dir = f.root / "runtime";
  fs::create_directories(runtime_dir);
  std::string key;
  if (!lumra::build_runtime_manifest_key(kProduct, kPlatform, "latest", key, err)) return false;
  std::ofstream(runtime_dir / (key + ".json"))
      << "{\"platform\":\"" << kPlatform << "\",\"version\":\"1.0.0\",\"sha256\":\"" << f.sha256
      << "\",\"size\":" << f.blob.size()
      << ",\"chunk_size\":1048576,\"format\":\"lumra_runtime_v1\"}";
  std::ofstream(runtime_dir / f.sha256, std::ios::binary)
      .write(f.blob.data(), static_cast<std::streamsize>(f.blob.size()));
  f.server = std::make_unique<lumra_bench::DevServerProcess>(
      LUMRA_DEVSERVER_PATH,
      std::vector<std::string>{"--db", ":memory:", "--runtime-dir", runtime_dir.string()});
  if (f.server->port() == 0) {
    std::fprintf(stderr, "lumra_devserver did not start\n");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Packing
// ---------------------------------------------------------------------------

void bm_pack(benchmark::State& state) {
  std::string blob, err;
  for (auto _ : state) {
    if (!lumra::pack_package_bytes(g->stage, blob, err)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(blob.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g->archive.size()));
}

// A fresh output buffer per call, left uninitialised: only what zlib writes is touched.
void bm_compress2(benchmark::State& state) {
  for (auto _ : state) {
    uLongf len = compressBound(static_cast<uLong>(g->archive.size()));
    std::unique_ptr<Bytef[]> out(new Bytef[len]);
    if (compress2(out.get(), &len, reinterpret_cast<const Bytef*>(g->archive.data()),
                  static_cast<uLong>(g->archive.size()), 9) != Z_OK)
      state.SkipWithError("compress2 failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g->archive.size()));
}

// ---------------------------------------------------------------------------
// Unpacking
// ---------------------------------------------------------------------------

// A fresh destination per iteration; the removal is not measured.
fs::path fresh_dest(benchmark::State& state, const char* name) {
  state.PauseTiming();
  const fs::path dest = g->root / name;
  fs::remove_all(dest);
  state.ResumeTiming();
  return dest;
}

void bm_unpack(benchmark::State& state) {
  std::string err;
  for (auto _ : state) {
    const fs::path dest = fresh_dest(state, "unpack_lumra");
    if (!lumra::unpack_package_bytes(g->blob, dest, err)) state.SkipWithError(err.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g->archive.size()));
}

// inflate in one call into a fresh, uninitialised buffer of the archive's
// size (the least an in-memory unpacker must touch), then each file written
// with open/write/close below its created parent directories.
void bm_inflate_writes(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path dest = fresh_dest(state, "unpack_ref");
    std::unique_ptr<char[]> archive(new char[g->archive.size()]);
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(g->compressed.data());
    z.avail_in = static_cast<uInt>(g->compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(archive.get());
    z.avail_out = static_cast<uInt>(g->archive.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
      state.SkipWithError("inflate failed");
      break;
    }
    for (const FileSlice& s : g->files) {
      const fs::path target = dest / s.path;
      fs::create_directories(target.parent_path());
      const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const bool ok = fd >= 0 && write(fd, archive.get() + s.offset, s.size) ==
                                     static_cast<ssize_t>(s.size);
      if (fd >= 0) close(fd);
      if (!ok) state.SkipWithError("file write failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g->archive.size()));
}

// ---------------------------------------------------------------------------
// Runtime download
// ---------------------------------------------------------------------------

bool connect_client(benchmark::State& state, lumra::Client& client) {
  std::string err;
  if (client.connect("127.0.0.1", g->server->port(), err)) return true;
  state.SkipWithError(err.c_str());
  return false;
}

// Every iteration downloads and unpacks: the cache directory is removed
// beforehand, outside the measurement.
void bm_ensure_runtime(benchmark::State& state) {
  lumra::Client client;
  if (!connect_client(state, client)) return;
  const fs::path cache = g->root / "lumra_runtime" / g->sha256;
  std::string err;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache);
    state.ResumeTiming();
    lumra::EnsureRuntimeResult result;
    if (!lumra::ensure_runtime(client, kProduct, "latest", kPlatform, result, err)) {
      state.SkipWithError(err.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g->blob.size()));
}

// The second call for a ready package: one manifest request, one marker read.
void bm_ensure_runtime_cached(benchmark::State& state) {
  lumra::Client client;
  if (!connect_client(state, client)) return;
  std::string err;
  lumra::EnsureRuntimeResult result;
  if (!lumra::ensure_runtime(client, kProduct, "latest", kPlatform, result, err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    if (!lumra::ensure_runtime(client, kProduct, "latest", kPlatform, result, err)) {
      state.SkipWithError(err.c_str());
      break;
    }
  }
}

// Only the transport part of a download: every chunk through runtime_chunk.
void bm_chunks_only(benchmark::State& state) {
  lumra::Client client;
  if (!connect_client(state, client)) return;
  const auto chunks = static_cast<unsigned>((g->blob.size() + lumra::kRuntimeChunkBytes - 1) /
                                            lumra::kRuntimeChunkBytes);
  std::string err;
  for (auto _ : state) {
    std::size_t total = 0;
    for (unsigned i = 0; i < chunks; ++i) {
      lumra::Response r = client.runtime_chunk(g->sha256, i, err);
      if (!r.ok) {
        state.SkipWithError(r.message.c_str());
        return;
      }
      total += r.blob.size();
    }
    if (total != g->blob.size()) state.SkipWithError("chunk total differs");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g->blob.size()));
}

// One frame of the package's size from a raw socket server, received into a
// fresh buffer as a download must be.
void bm_one_frame(benchmark::State& state) {
  lumra_bench::RawFrameServer server(g->blob);
  const int fd = lumra_bench::raw_connect(server.port());
  if (fd < 0) {
    state.SkipWithError("raw connect failed");
    return;
  }
  const std::string request = lumra_bench::frame_bytes("ping");
  for (auto _ : state) {
    std::string answer;
    if (!lumra_bench::send_all(fd, request.data(), request.size()) ||
        !lumra_bench::recv_frame(fd, answer) || answer.size() != g->blob.size()) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g->blob.size()));
}

// ---------------------------------------------------------------------------
// Peak memory
// ---------------------------------------------------------------------------

// Runs work in a child process and returns its peak resident size in bytes
// (0 when it failed). The caller must be small when it forks: the child starts
// with the parent's resident pages counted as its own.
std::uint64_t child_peak(const std::function<bool()>& work) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // reported in KiB
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Unpacking a 1 GiB package: the peak must stay within 1.3 times the inflated
// archive plus the blob handed in.
bool report_unpack_peak(const fs::path& root) {
  constexpr int kFiles = 2048;  // 256 KiB and 768 KiB in turn: 1 GiB
  const fs::path stage = root / "peak_stage";
  const fs::path blob_file = root / "peak.blob";
  const std::uint64_t made = child_peak([&] {
    write_stage(stage, kFiles);
    std::string blob, err;
    if (!lumra::pack_package_bytes(stage, blob, err)) {
      std::fprintf(stderr, "peak set-up failed: %s\n", err.c_str());
      return false;
    }
    std::ofstream(blob_file, std::ios::binary).write(blob.data(), static_cast<std::streamsize>(blob.size()));
    return true;
  });
  if (made == 0) return false;
  std::uint64_t inflated = 8;  // QPK1 magic and count
  std::error_code ec;
  for (fs::recursive_directory_iterator it(stage), end; it != end; ++it)
    if (it->is_regular_file())
      inflated += 12 + fs::relative(it->path(), stage).generic_string().size() + it->file_size();
  const std::uint64_t blob_bytes = fs::file_size(blob_file, ec);
  const std::uint64_t peak = child_peak([&] {
    const std::string blob = read_whole(blob_file);
    std::string err;
    if (!lumra::unpack_package_bytes(blob, root / "peak_dest", err)) {
      std::fprintf(stderr, "peak unpack failed: %s\n", err.c_str());
      return false;
    }
    return true;
  });
  fs::remove_all(stage, ec);
  fs::remove_all(root / "peak_dest", ec);
  fs::remove(blob_file, ec);
  if (peak == 0) return false;
  const double limit = 1.3 * static_cast<double>(inflated) + static_cast<double>(blob_bytes);
  std::fprintf(stderr,
               "unpack peak RSS, 1 GiB package: %.0f MiB (archive %.0f MiB, blob %.0f MiB; "
               "limit 1.3 x archive + blob = %.0f MiB): %.2f x archive, %s\n",
               mib(peak), mib(inflated), mib(blob_bytes), limit / (1 << 20),
               static_cast<double>(peak) / static_cast<double>(inflated),
               static_cast<double>(peak) <= limit ? "within" : "OVER THE LIMIT");
  return true;
}

// A blob whose archive inflates one byte past the cap: refused, with a peak
// near the cap and no more.
bool report_bomb_peak(const fs::path& root) {
  const fs::path blob_file = root / "bomb.blob";
  const std::uint64_t archive_bytes = lumra::kMaxInflatedBytes + 1;
  const std::uint64_t made = child_peak([&] {
    // One entry of zeros, deflated as it is written: the archive is never held.
    std::string header("QPK1", 4);
    const std::string path = "zeros";
    const std::uint64_t content = archive_bytes - 8 - 12 - path.size();
    auto put = [&header](std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(1, 4);
    put(path.size(), 4);
    header += path;
    put(content, 8);
    std::string sealed(lumra::kGcmNonceBytes, '\0');
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) return false;
    std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 20);
    auto feed = [&](const unsigned char* data, std::size_t n, int flush) {
      z.next_in = const_cast<unsigned char*>(data);
      z.avail_in = static_cast<uInt>(n);
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        sealed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
      } while (z.avail_out == 0);
    };
    feed(reinterpret_cast<const unsigned char*>(header.data()), header.size(), Z_NO_FLUSH);
    for (std::uint64_t left = content; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      feed(zeros.data(), n, Z_NO_FLUSH);
      left -= n;
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    lumra::PayloadKey key;
    std::string err;
    if (!lumra::load_database_key(key, err) || !lumra::aead_seal_in_place(key, sealed, err))
      return false;
    std::ofstream(blob_file, std::ios::binary).write(sealed.data(), static_cast<std::streamsize>(sealed.size()));
    return true;
  });
  if (made == 0) return false;
  std::error_code ec;
  const std::uint64_t blob_bytes = fs::file_size(blob_file, ec);
  const std::uint64_t peak = child_peak([&] {
    const std::string blob = read_whole(blob_file);
    std::string err;
    if (lumra::unpack_package_bytes(blob, root / "bomb_dest", err)) return false;
    return err == "zlib decompress failed";
  });
  fs::remove_all(root / "bomb_dest", ec);
  fs::remove(blob_file, ec);
  if (peak == 0) {
    std::fprintf(stderr, "bomb: not refused as expected\n");
    return false;
  }
  std::fprintf(stderr,
               "unpack peak RSS, blob inflating to cap + 1 byte (%.0f MiB blob): %.0f MiB, "
               "%.2f x the %.0f MiB cap, refused\n",
               mib(blob_bytes), mib(peak), static_cast<double>(peak) / lumra::kMaxInflatedBytes,
               mib(lumra::kMaxInflatedBytes));
  return true;
}

}  // namespace

BENCHMARK(bm_pack)->Name("package/pack/pack_package_bytes")->Unit(benchmark::kMillisecond)
    ->Iterations(3)->UseRealTime();
BENCHMARK(bm_compress2)->Name("package/pack/zlib_compress2_level9")
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(bm_unpack)->Name("package/unpack/unpack_package_bytes")
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(bm_inflate_writes)->Name("package/unpack/inflate_and_writes")
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(bm_ensure_runtime)->Name("package/runtime/ensure_runtime_download")
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(bm_one_frame)->Name("package/runtime/one_frame_same_size")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_chunks_only)->Name("package/runtime/runtime_chunk_requests_only")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_ensure_runtime_cached)->Name("package/runtime/ensure_runtime_cache_hit")
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture f;
  // Measured first, while this process is still small.
  if (!set_up_root(f) || !report_unpack_peak(f.root) || !report_bomb_peak(f.root)) {
    std::fprintf(stderr, "peak memory measurement failed\n");
  }
  const bool ok = set_up(f);
  if (ok) {
    g = &f;
    benchmark::RunSpecifiedBenchmarks();
    g = nullptr;
  }
  benchmark::Shutdown();
  f.server.reset();
  std::error_code ec;
  if (!f.root.empty()) fs::remove_all(f.root, ec);
  return ok ? 0 : 1;
}
