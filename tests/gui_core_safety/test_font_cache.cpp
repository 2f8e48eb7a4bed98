// The font atlas cache against files whose hash is right but whose fields are
// not, and against files that are not the user's private cache (a pipe, a
// sparse giant, open to others, someone else's): each is baked again, never
// loaded, with no allocation larger than the atlas, and the file is written
// anew where the folder is the user's.
#include <gtest/gtest.h>

#include <imgui.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "font_cache.h"

// The largest single allocation made while counting is on, through new and
// through the UI library's allocator.
std::atomic<bool> g_counting{false};
// Atomic because the pipe helper's thread can allocate while the test thread is counting.
std::atomic<std::size_t> g_largest{0};

void note_allocation(std::size_t n) {
  if (!g_counting) return;
  std::size_t seen = g_largest.load();
  // A failed exchange reloads seen, so the loop ends once another thread has stored something
  // larger. With seen 100 and n 300, if 500 gets stored meanwhile, the exchange fails, seen
  // becomes 500 and 300 is dropped.
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
}

// Out of line, so that the compiler does not pair a new expression with free.
[[gnu::noinline]] void* counted_malloc(std::size_t n) {
  note_allocation(n);
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void counted_release(void* p) noexcept { std::free(p); }

// Replaces the global operators for the whole test program. Scalar, array and sized forms all go
// to the same malloc and free pair, so no block is released by a different allocator.
void* operator new(std::size_t n) { return counted_malloc(n); }
void* operator new[](std::size_t n) { return counted_malloc(n); }
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_release(p); }

namespace fs = std::filesystem;
using lumra_gui::build_font_atlas;
using lumra_gui::font_cache_file;
using lumra_gui::font_cache_payload_hash;

namespace {

using Bytes = std::vector<unsigned char>;

// The payload starts here. Within the header the tests use the payload length at 24 and the
// payload hash at 32, both 64-bit.
constexpr std::size_t kHeader = 40;
// Size of one glyph record: code point at 0, flags at 4, advance at 8, four corner floats from 12
// and four texture coordinates from 28. Adding it to an offset reaches the same field of the
// second glyph.
constexpr std::size_t kGlyph = 44;

// Matches the UI library's allocator signature. Unlike operator new, it hands a null result back
// instead of throwing.
void* counted_alloc(std::size_t n, void*) {
  note_allocation(n);
  return std::malloc(n);
}
void counted_free(void* p, void*) { std::free(p); }

// build_font_atlas, and the largest allocation it made.
std::size_t counted_build(ImFontAtlas* atlas, const fs::path& dir, bool* built) {
  // The atlas already holds blocks from the library's default allocator. That one uses malloc and
  // free as well, so counted_free can release them.
  ImGui::SetAllocatorFunctions(counted_alloc, counted_free);
  // Cleared before counting starts, so the peak of an earlier build cannot leak into this one.
  g_largest = 0;
  g_counting = true;
  *built = build_font_atlas(atlas, dir.string());
  g_counting = false;
  return g_largest;
}

// One byte per pixel, as in TexPixelsAlpha8. The tests use this as the upper limit for any single
// allocation. Both factors are widened first, so the product is not computed in int.
std::size_t texture_bytes(const ImFontAtlas* atlas) {
  return static_cast<std::size_t>(atlas->TexWidth) * static_cast<std::size_t>(atlas->TexHeight);
}

// The library's own font: quick to bake.
std::unique_ptr<ImFontAtlas> fresh_atlas() {
  // Only registers the font; the atlas has no texture until build_font_atlas fills it.
  auto atlas = std::make_unique<ImFontAtlas>();
  atlas->AddFontDefault();
  return atlas;
}

// A file that cannot be opened gives an empty vector, which the size checks in the tests catch.
Bytes read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

template <class T>
T get(const Bytes& f, std::size_t at) {
  // Copied bytewise because fields may sit at offsets not aligned for T. There is no bounds check:
  // at + sizeof(T) must lie within f.
  T v;
  std::memcpy(&v, f.data() + at, sizeof v);
  return v;
}

// T sets how many bytes are written, so callers name it: put<std::uint16_t> with 0xFFF0 changes
// two bytes, while a deduced int would overwrite four.
template <class T>
void put(Bytes& f, std::size_t at, T v) {
  std::memcpy(f.data() + at, &v, sizeof v);
}

// Offsets inside the payload: texture size, rectangles, then the first font.
struct Layout {
  // The payload opens with three 32-bit values: texture width, height and rectangle count. The
  // rectangles therefore start at 40 + 12 = 52.
  std::size_t rects = kHeader + 12;
  std::size_t fonts, glyphs;
  explicit Layout(const Bytes& f) {
    // A rectangle takes 8 bytes, so with 3 of them the fonts start at 52 + 24 = 76.
    fonts = rects + 8 * get<std::uint32_t>(f, kHeader + 8);
    // Skips the font count (4 bytes) and the first font's 16 bytes, which hold the ascent at fonts
    // + 4, the descent at fonts + 8 and the glyph count at fonts + 16.
    glyphs = fonts + 4 + 16;
  }
};

// The hash the header keeps, made again for the changed payload.
void reseal(Bytes& f) {
  // Taken from the possibly damaged size fields, so the hash is computed for the texture size the
  // file now claims. Call this after the last edit, since any later change to the payload breaks
  // the hash.
  const std::size_t texture = std::size_t(get<std::uint32_t>(f, kHeader)) * get<std::uint32_t>(f, kHeader + 4);
  put<std::uint64_t>(f, 32, font_cache_payload_hash(f.data() + kHeader, f.size() - kHeader, texture));
}

// A start that looks like one without a cache: the atlas the baker makes.
void expect_baked(const ImFontAtlas* again, const ImFontAtlas* baked) {
  ASSERT_TRUE(again->IsBuilt());
  // The sizes are asserted before the memcmp calls below, which would otherwise read past the
  // shorter buffer. A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(again->TexWidth, baked->TexWidth);
  ASSERT_EQ(again->TexHeight, baked->TexHeight);
  ASSERT_EQ(again->Fonts[0]->Glyphs.Size, baked->Fonts[0]->Glyphs.Size);
  EXPECT_EQ(again->Fonts[0]->Ascent, baked->Fonts[0]->Ascent);
  EXPECT_EQ(again->Fonts[0]->Descent, baked->Fonts[0]->Descent);
  EXPECT_EQ(std::memcmp(again->Fonts[0]->Glyphs.Data, baked->Fonts[0]->Glyphs.Data,
                        sizeof(ImFontGlyph) * static_cast<std::size_t>(baked->Fonts[0]->Glyphs.Size)), 0);
  EXPECT_EQ(std::memcmp(again->TexPixelsAlpha8, baked->TexPixelsAlpha8, texture_bytes(baked)), 0);
}

// One way to spoil a good cache file. apply edits the bytes in place and leaves the hash to
// reseal.
struct Damage {
  const char* name;
  std::function<void(Bytes&, const Layout&)> apply;
};

class CacheDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. The folder is only
    // cleared here; the first build_font_atlas call has to create it.
    dir = fs::temp_directory_path() / ("lumra_font_cache_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

class FontCacheFields : public CacheDir, public ::testing::WithParamInterface<Damage> {};

TEST_P(FontCacheFields, IsBakedAgain) {
  auto baked = fresh_atlas();
  // The first build finds no cache, so it bakes the atlas and writes the file that the test then
  // damages.
  ASSERT_TRUE(build_font_atlas(baked.get(), dir.string()));
  const fs::path file = font_cache_file(dir.string());
  const Bytes good = read(file);
  ASSERT_GT(good.size(), kHeader);

  Bytes bad = good;
  // The layout is computed before the damage is applied, so its offsets stay right even when a
  // count is overwritten.
  GetParam().apply(bad, Layout(bad));
  // With a matching hash the file can only be turned down for the field itself.
  reseal(bad);
  // Guards against a damage that happens to write the value already there, which would test
  // nothing.
  ASSERT_NE(bad, good);
  write(file, bad);

  auto again = fresh_atlas();
  bool built = false;
  // A count or size taken from the file unchecked would show here as an allocation larger than the
  // texture.
  EXPECT_LE(counted_build(again.get(), dir, &built), texture_bytes(baked.get()));
  ASSERT_TRUE(built);
  // Equality with the first file also requires that baking the same font twice gives identical
  // bytes.
  EXPECT_EQ(read(file), good) << "the file was not written anew";
  expect_baked(again.get(), baked.get());
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Fields, FontCacheFields,
    ::testing::Values(
        Damage{"TextureWider", [](Bytes& f, const Layout&) { put<std::uint32_t>(f, kHeader, get<std::uint32_t>(f, kHeader) + 1); }},
        Damage{"TextureOfNoRows", [](Bytes& f, const Layout&) { put<std::uint32_t>(f, kHeader + 4, 0); }},
        Damage{"RectangleCount", [](Bytes& f, const Layout&) { put<std::uint32_t>(f, kHeader + 8, 1000); }},
        Damage{"RectangleOutside", [](Bytes& f, const Layout& l) { put<std::uint16_t>(f, l.rects + 4, 0xFFF0); }},
        Damage{"RectangleOtherSize", [](Bytes& f, const Layout& l) { put<std::uint16_t>(f, l.rects, get<std::uint16_t>(f, l.rects) + 1); }},
        Damage{"FontCount", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.fonts, 2); }},
        Damage{"GlyphCountBeyondFile", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.fonts + 16, 0x7FFFFFFF); }},
        Damage{"NoGlyphs", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.fonts + 16, 0); }},
        Damage{"AscentNotANumber", [](Bytes& f, const Layout& l) { put<float>(f, l.fonts + 4, kNaN); }},
        Damage{"CodePointBeyondRange", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.glyphs, 0x110000); }},
        Damage{"GlyphFlags", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.glyphs + 4, 4); }},
        Damage{"AdvanceNotANumber", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + 8, kNaN); }},
        Damage{"CornerInfinite", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + 20, INFINITY); }},
        Damage{"TextureCoordinateOutside", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + kGlyph + 36, 1.5f); }},
        Damage{"TextureCoordinateNegative", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + 28, -0.25f); }},
        // Finite, but beyond what a font of this size can have.
        Damage{"AscentFar", [](Bytes& f, const Layout& l) { put<float>(f, l.fonts + 4, 1e20f); }},
        Damage{"DescentFar", [](Bytes& f, const Layout& l) { put<float>(f, l.fonts + 8, -1e20f); }},
        Damage{"AdvanceHuge", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + kGlyph + 8, 3e38f); }},
        Damage{"AdvanceFar", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + kGlyph + 8, 1e20f); }},
        Damage{"CornerFar", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + kGlyph + 20, 1e30f); }},
        Damage{"CornerFarAbove", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + kGlyph + 16, -1e30f); }},
        Damage{"CornersCrossed", [](Bytes& f, const Layout& l) {
          // Puts the left corner one unit beyond the right one: a right edge of 6 gives a left
          // edge of 7.
          put<float>(f, l.glyphs + kGlyph + 12, get<float>(f, l.glyphs + kGlyph + 20) + 1.0f); }},
        Damage{"TextureCoordinatesCrossed", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + kGlyph + 28, 1.0f); }},
        Damage{"TextureTaller", [](Bytes& f, const Layout&) {
          // Twice the rows, the new ones empty: a texture beyond what the fonts fill.
          const std::uint32_t w = get<std::uint32_t>(f, kHeader), h = get<std::uint32_t>(f, kHeader + 4);
          // The height becomes 64 h, so 63 h empty rows of w bytes are appended. For w = 512 and h
          // = 64 that is 4096 rows and 2,064,384 added bytes.
          put<std::uint32_t>(f, kHeader + 4, 64 * h);
          f.resize(f.size() + std::size_t(w) * 63 * h, 0);
          // The stored length must follow the resize, so that it agrees with the file and the
          // texture size is what gets judged.
          put<std::uint64_t>(f, 24, f.size() - kHeader); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------- files that are not the user's private cache

namespace {

// Used as both user and group id. The cases that need it run only as root, so it differs from the
// test's own user.
constexpr uid_t kOtherUser = 65534;

// A cache that passes every check of its content but draws one pixel
// differently: loading it shows in the atlas.
Bytes planted(const Bytes& good) {
  Bytes f = good;
  // The texture ends the payload, so the last byte is a pixel. XOR changes it whatever its value
  // was: 0x00 becomes 0x40.
  f.back() ^= 0x40;
  reseal(f);
  return f;
}

// Opens the pipe's other end once the start has not come back for a long
// while, so that a start blocked on opening it ends (and the test fails)
// instead of hanging.
class PipeRescue {
 public:
  explicit PipeRescue(fs::path pipe) : pipe_(std::move(pipe)), thread_([this] { run(); }) {}
  ~PipeRescue() {
    {
      // Set under the lock, so the change cannot fall between the thread's check of done_ and its
      // wait, where the notification would be lost.
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    // Joined before the members go away, since run() uses them until it returns.
    thread_.join();
  }
  bool used() const { return used_; }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_);
    // Returns true as soon as done_ is set, so a start that never blocks ends the thread without
    // touching the pipe.
    if (cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) return;
    while (!done_) {
      // Released during the open so that the destructor can set done_ meanwhile; the loop
      // condition and the next wait need it held again.
      lock.unlock();
      // Opening a pipe for writing without blocking fails while nobody has it open for reading.
      // Success therefore means the start is at the pipe, and the open also wakes it.
      const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        used_ = true;
        ::close(fd);
        return;
      }
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; });
    }
  }
  fs::path pipe_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> used_{false};
  // Declared last because members are initialized in order of declaration: the thread starts
  // running at once and needs the mutex, the condition and the flags ready.
  std::thread thread_;
};

enum class After { rewritten, left_alone };

// One way to replace the good cache. plant runs after the first build, and after tells what the
// second build must have done with the file.
struct Planted {
  const char* name;
  bool other_user;  // needs root to give a file away
  std::function<void(const fs::path& dir, const fs::path& file, const Bytes& good)> plant;
  After after;
  std::function<void(const fs::path& dir)> check;  // more to see afterwards, or null
};

class FontCacheFiles : public CacheDir, public ::testing::WithParamInterface<Planted> {};

TEST_P(FontCacheFiles, IsBakedAgain) {
  const Planted& c = GetParam();
  // Skipped before anything is built, as lchown to another user fails without root.
  if (c.other_user && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  auto baked = fresh_atlas();
  ASSERT_TRUE(build_font_atlas(baked.get(), dir.string()));
  const fs::path file = font_cache_file(dir.string());
  const Bytes good = read(file);
  ASSERT_GT(good.size(), kHeader);
  c.plant(dir, file, good);
  struct stat before {};
  // lstat describes the entry itself without opening it, which matters for the pipe. The inode is
  // kept for the comparison at the end.
  ASSERT_EQ(::lstat(file.c_str(), &before), 0);

  auto again = fresh_atlas();
  bool built = false;
  std::size_t largest = 0;
  {
    std::unique_ptr<PipeRescue> rescue;
    // Created before counting starts and destroyed at the end of this block, so its thread is gone
    // before the file is examined.
    if (S_ISFIFO(before.st_mode)) rescue = std::make_unique<PipeRescue>(file);
    largest = counted_build(again.get(), dir, &built);
    if (rescue) {
      EXPECT_FALSE(rescue->used()) << "the start waited on the pipe";
    }
  }
  ASSERT_TRUE(built);
  EXPECT_LE(largest, texture_bytes(baked.get()));
  expect_baked(again.get(), baked.get());

  struct stat after {}, folder {};
  ASSERT_EQ(::lstat(file.c_str(), &after), 0);
  ASSERT_EQ(::lstat(dir.c_str(), &folder), 0);
  // Content, type, owner and mode are all checked, because a planted file could keep a wrong owner
  // or mode if it were merely overwritten. The folder must end at 0700 even where the case opened
  // it to 0777.
  if (c.after == After::rewritten) {
    EXPECT_EQ(read(file), good) << "the file was not written anew";
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_uid, ::geteuid());
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
  } else {
    // A new file moved into place would carry another inode number.
    EXPECT_EQ(after.st_ino, before.st_ino) << "a file was written in a folder that is not the user's";
  }
  if (c.check) c.check(dir);
}

void give_away(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), kOtherUser, kOtherUser), 0); }

// A temporary file of the cache with its mode and owner.
fs::path temp_file(const fs::path& dir, const char* suffix) {
  // The suffix decides how the file should be treated: the cases use six characters for names like
  // the cache's own temporary files, and seven for a foreign name.
  const fs::path p = dir / (std::string("font_atlas.bin.") + suffix);
  write(p, Bytes(4096, 0x55));
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  return p;
}

// Held locked for the start, as by a start writing the cache right now.
int g_live_temp = -1;

INSTANTIATE_TEST_SUITE_P(
    Files, FontCacheFiles,
    ::testing::Values(
        Planted{"Pipe", false,
                [](const fs::path&, const fs::path& file, const Bytes&) {
                  // mkfifo fails if the name exists, so the good cache has to go first.
                  fs::remove(file);
                  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                },
                After::rewritten, nullptr},
        Planted{"SparseGiant", false,
                [](const fs::path&, const fs::path& file, const Bytes& good) {
                  // The real header and texture size, a payload the size of the file.
                  constexpr std::uint64_t kSize = std::uint64_t(64) << 30;
                  // The first 48 bytes: the header plus the texture width and height.
                  Bytes head(good.begin(), good.begin() + kHeader + 8);
                  // 64 GiB less the 40 header bytes, so the length field agrees with the file size
                  // and cannot give the file away.
                  put<std::uint64_t>(head, 24, kSize - kHeader);
                  write(file, head);
                  // Extends the file with a hole, so the 64 GiB take up almost no disk space.
                  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kSize)), 0);
                },
                After::rewritten, nullptr},
        Planted{"WritableByAll", false,
                [](const fs::path&, const fs::path& file, const Bytes& good) {
                  // The content passes, so only the file's mode can lead to a new bake; a loaded
                  // cache would show the changed pixel in expect_baked.
                  write(file, planted(good));
                  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
                },
                After::rewritten, nullptr},
        Planted{"FolderWritableByAll", false,
                [](const fs::path& dir, const fs::path& file, const Bytes& good) {
                  write(file, planted(good));
                  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
                },
                After::rewritten, nullptr},
        Planted{"OtherUsersFile", true,
                [](const fs::path&, const fs::path& file, const Bytes& good) {
                  write(file, planted(good));
                  give_away(file);
                },
                After::rewritten, nullptr},
        Planted{"OtherUsersFolder", true,
                [](const fs::path& dir, const fs::path& file, const Bytes& good) {
                  write(file, planted(good));
                  give_away(file);
                  // With the folder itself owned by someone else, the start must still bake an
                  // atlas but write nothing there.
                  give_away(dir);
                },
                After::left_alone, nullptr},
        Planted{"TemporaryFilesLeft", true,
                [](const fs::path& dir, const fs::path&, const Bytes&) {
                  temp_file(dir, "Ab3xYz");
                  give_away(temp_file(dir, "0ther9"));
                  g_live_temp = ::open(temp_file(dir, "Wr1te0").c_str(), O_RDONLY | O_CLOEXEC);
                  // A flock belongs to the open file description, so it conflicts with a second
                  // open even within this process. The descriptor stays open until the check
                  // closes it.
                  ASSERT_EQ(::flock(g_live_temp, LOCK_EX), 0);
                  temp_file(dir, "notmine");
                },
                After::rewritten,
                [](const fs::path& dir) {
                  ::close(g_live_temp);
                  EXPECT_FALSE(fs::exists(dir / "font_atlas.bin.Ab3xYz")) << "a stale temporary file stayed";
                  EXPECT_TRUE(fs::exists(dir / "font_atlas.bin.0ther9")) << "another user's file was removed";
                  EXPECT_TRUE(fs::exists(dir / "font_atlas.bin.Wr1te0")) << "a file being written was removed";
                  EXPECT_TRUE(fs::exists(dir / "font_atlas.bin.notmine")) << "a file of another name was removed";
                }}),
    [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

}  // namespace
