// Refusals and failures: each error text with nothing created or changed, a
// full disk that leaves the old file and no temporary, targets that are
// directories or links, and the file mode kept.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include "export_test_support.h"

namespace {

using namespace et;

// One editor that must be refused, with the exact error text expected.
struct RefusalCase {
  const char* name;
  EditorSetup setup;
  const char* err;
};

// Most entries start from a helper's state and spoil one condition, so the refusal can be traced
// to it. The editor is built anew from setup on each run.
const RefusalCase kRefusals[] = {
    {"unknown_films_mode", [](VisEditor& e) { films(e, "bogus"); }, "unknown films_mode"},
    {"material_not_ok",
     [](VisEditor& e) {
       // The three arrays match in length, so only the cleared flag can cause the refusal.
       material(e, {0.4f}, {1.5f}, {0});
       e.plot_ok = false;
     },
     "material plot not ready"},
    {"material_empty", [](VisEditor& e) { material(e, {}, {}, {}); }, "material plot not ready"},
    {"material_n_short", [](VisEditor& e) { material(e, {0.4f, 0.5f}, {1.5f}, {0, 0}); }, "material plot not ready"},
    {"material_neither_k_nor_alpha",
     [](VisEditor& e) {
       // Two wavelengths against one k value and three alpha values: a wrong alpha alone falls
       // back to k, so both must be wrong for a refusal.
       material(e, {0.4f, 0.5f}, {1.5f, 1.5f}, {0});
       e.show_alpha = true;
       e.alpha = {1, 2, 3};
     },
     "material k/alpha not ready"},
    {"xz_not_ok",
     [](VisEditor& e) {
       films(e, "coating_xz");
       e.xz_x = {0, 1};
     },
     "coating_xz not ready"},
    {"xz_one_position",
     [](VisEditor& e) {
       // The flag is set but one position is too few; the xz entry in kFormats passes with two.
       films(e, "coating_xz");
       e.xz_ok = true;
       e.xz_x = {0};
     },
     "coating_xz not ready"},
    {"xz_profile_of_wrong_length",
     [](VisEditor& e) {
       // The first profile fits the two positions and the second has three values, so checking
       // only the first would miss it.
       films(e, "coating_xz");
       e.xz_ok = true;
       e.xz_x = {0, 1};
       e.xz_z = {{0, 1}, {0, 1, 2}};
     },
     "coating_xz interface size mismatch"},
    {"stack_not_ok",
     [](VisEditor& e) {
       films(e, "coating_stack");
       e.stack_depths = {1};
     },
     "coating_stack not ready"},
    {"stack_empty",
     [](VisEditor& e) {
       // The flag alone is not enough: without depths there is nothing to write.
       films(e, "coating_stack");
       e.stack_ok = true;
     },
     "coating_stack not ready"},
    {"mesh_not_valid",
     [](VisEditor& e) {
       mesh3d(e);
       e.mesh.valid = false;
     },
     "mesh not ready"},
    {"mesh_two_vertices",
     [](VisEditor& e) {
       // Six floats make two vertices. The indices stay in range and form one triple, so the
       // vertex count is what gets refused.
       mesh3d(e);
       e.mesh.positions = {0, 0, 0, 1, 1, 1};
       e.mesh.indices = {0, 1, 1};
     },
     "mesh not ready"},
    {"mesh_no_indices",
     [](VisEditor& e) {
       mesh3d(e);
       e.mesh.indices.clear();
     },
     "mesh not ready"},
    {"mesh_indices_not_triangles",
     [](VisEditor& e) {
       // Four indices are all in range but are not a multiple of three.
       mesh3d(e);
       e.mesh.indices = {0, 1, 2, 3};
     },
     "mesh indices not triangles"},
    // Found before the file is opened, even in the last triangle.
    {"mesh_index_out_of_range",
     [](VisEditor& e) {
       // Four vertices make 0 to 3 valid, so the closing 4 is the first index past the end.
       mesh3d(e);
       e.mesh.indices = {0, 1, 2, 0, 1, 4};
     },
     "mesh index out of range"},
    {"films_mesh_index_out_of_range",
     [](VisEditor& e) {
       // films() changes only kind and mode, so the mesh stays and goes through the layers_3d
       // route. The index is the largest 32-bit value: adding one to it in 32 bits would wrap to 0
       // and slip past a range check.
       mesh3d(e);
       films(e, "layers_3d");
       e.mesh.indices = {0, 1, 2, 4294967295u, 0, 1};
     },
     "mesh index out of range"},
    {"raster_not_ok",
     [](VisEditor& e) {
       // One value for one cell is a correct size, which leaves the flag as the only cause.
       raster(e, 1, 1, {0});
       e.raster_ok = false;
     },
     "raster not ready"},
    {"raster_zero_rows", [](VisEditor& e) { raster(e, 0, 1, {}); }, "raster not ready"},
    {"raster_value_count", [](VisEditor& e) { raster(e, 2, 2, {0, 1, 2}); }, "raster not ready"},
    {"raster_negative_size", [](VisEditor& e) { raster(e, -1, -1, {0}); }, "raster not ready"},
};

class ExportFailures : public ExportTest {};

TEST_F(ExportFailures, RefusalsCreateAndChangeNothing) {
  // With one file already there, every case is tried both on a new name and on an existing target.
  spit(path("old.dat"), "old content");
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    VisEditor ed = make(c.setup);
    // A non-empty start shows that a failure replaces the text instead of appending to it.
    std::string err = "before";
    EXPECT_FALSE(lumra_gui::write_vis_export(ed, path("new.dat"), err));
    EXPECT_EQ(err, c.err);
    // Cleared so that the message of the first call cannot satisfy the second check.
    err.clear();
    EXPECT_FALSE(lumra_gui::write_vis_export(ed, path("old.dat"), err));
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(slurp(path("old.dat")), "old content");
    // Catches a created new.dat as well as any temporary left beside the old file.
    EXPECT_EQ(listing(), std::vector<std::string>{"old.dat"});
  }
}

// Editors of every format that write successfully where the target allows it.
struct FormatCase {
  const char* name;
  EditorSetup setup;
  const char* open_err;  // what a target that cannot be opened gives
};

// Small editors that pass the readiness checks, so a failure in the tests below comes from the
// target and not from the data. The raster has its own error text, since its file goes through the
// PNG writer.
const FormatCase kFormats[] = {
    {"nk", [](VisEditor& e) { material(e, {0.4f}, {1.5f}, {0}); }, "cannot open file"},
    {"xz",
     [](VisEditor& e) {
       films(e, "coating_xz");
       e.xz_ok = true;
       e.xz_x = {0, 1};
     },
     "cannot open file"},
    {"stack",
     [](VisEditor& e) {
       films(e, "coating_stack");
       e.stack_ok = true;
       e.stack_depths = {1};
     },
     "cannot open file"},
    {"stl", mesh3d, "cannot open file"},
    {"png", [](VisEditor& e) { raster(e, 1, 1, {0}); }, "png write failed"},
};

TEST_F(ExportFailures, TargetsThatCannotBeOpened) {
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.name);
    VisEditor ed = make(c.setup);
    // In order: an existing directory, a file under a missing parent, a directory with a trailing
    // slash, an empty path, and a name of 300 bytes where common Linux file systems stop at 255.
    for (const std::string& target :
         {path("sub"), path("missing/x.out"), path("sub/"), std::string(), path(std::string(300, 'n'))}) {
      SCOPED_TRACE(target);
      std::string err;
      EXPECT_FALSE(lumra_gui::write_vis_export(ed, target, err));
      EXPECT_EQ(err, c.open_err);
    }
  }
  std::string err;
  // The plain text writer follows the same rule, with the error text of the non-PNG formats.
  EXPECT_FALSE(lumra_gui::write_text_file(path("sub"), "x", err));
  EXPECT_EQ(err, "cannot open file");
  // The outer listing and the empty sub together show that no temporary was left in either place.
  EXPECT_EQ(listing(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(std::filesystem::is_empty(path("sub")));
}

// In a child whose file size limit is far below the output: the write fails,
// the old file is whole and no temporary is left beside it.
TEST_F(ExportFailures, FullDiskKeepsTheOldFile) {
  struct Big {
    const char* name;
    EditorSetup setup;
    const char* err;
  };
  const Big cases[] = {
      {"nk",
       [](VisEditor& e) {
         // Starts empty and grows in the loop. A row takes at least ten bytes, as in "0.3,1.5,0"
         // and its newline, so 4000 rows pass 40000 bytes.
         material(e, {}, {}, {});
         for (int i = 0; i < 4000; ++i) {
           e.wl.push_back(0.3f + i * 1e-4f);
           e.n.push_back(1.5f);
           e.k.push_back(1e-3f * i);
         }
       },
       "write failed"},
      {"stack",
       [](VisEditor& e) {
         films(e, "coating_stack");
         e.stack_ok = true;
         // No labels or colours, so each row is "?" in quotes, 0.123 and four empty fields: 14
         // bytes, 28000 in all.
         e.stack_depths.assign(2000, 0.123f);
       },
       "write failed"},
      {"xz",
       [](VisEditor& e) {
         films(e, "coating_xz");
         e.xz_ok = true;
         e.xz_x.assign(3000, 0.5f);
         // Two profiles as long as xz_x, as the writer demands; 3000 rows of 14 bytes give about
         // 42000.
         e.xz_z.assign(2, std::vector<float>(3000, 0.25f));
       },
       "write failed"},
      {"stl",
       [](VisEditor& e) {
         mesh3d(e);
         // With the triangle from mesh3d this makes 2001 records of 50 bytes after an 84-byte
         // head, 100134 bytes.
         for (int i = 0; i < 2000; ++i) e.mesh.indices.insert(e.mesh.indices.end(), {0, 1, 2});
       },
       "write failed"},
      {"png",
       [](VisEditor& e) {
         raster(e, 128, 128, {});
         uint32_t x = 12345;
         for (int i = 0; i < 128 * 128; ++i) {
           // Pseudo-random values hardly compress, so the PNG stays above the limit where a smooth
           // picture might not. Unsigned arithmetic wraps by definition, and the upper 24 bits
           // divided by 2^24 give a float in [0, 1).
           x = x * 1103515245u + 12345u;
           e.values.push_back(static_cast<float>(x >> 8) / 16777216.0f);
         }
       },
       "png write failed"},
  };
  constexpr rlim_t kLimit = 8192;
  // Runs write in a forked child, so the lowered limit never reaches the test process. Returns 0
  // when the write failed with the wanted text, 1 when it succeeded, 2 for another text and -1
  // when the child did not exit normally.
  auto in_child = [&](const std::function<bool(std::string&)>& write, const char* want) {
    pid_t pid = fork();
    if (pid == 0) {
      // By default this signal kills a process that passes its file size limit. Ignored, the write
      // call fails with an error the writer can report.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {kLimit, kLimit};
      setrlimit(RLIMIT_FSIZE, &lim);
      std::string err;
      bool ok = write(err);
      // _exit skips exit handlers and does not flush the stdio buffers copied from the parent,
      // which would print test output twice.
      _exit(ok ? 1 : err == want ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew each round, because the unlimited export at the end of the previous round
    // replaced it.
    spit(path("old.out"), "old content");
    VisEditor ed = make(c.setup);
    EXPECT_EQ(in_child([&](std::string& err) { return lumra_gui::write_vis_export(ed, path("old.out"), err); }, c.err),
              0);
    // Checked in the parent: an expectation that failed in the child would not count here.
    EXPECT_EQ(slurp(path("old.out")), "old content");
    EXPECT_EQ(listing(), std::vector<std::string>{"old.out"});
    // The same export without the limit fits.
    std::string err;
    EXPECT_TRUE(lumra_gui::write_vis_export(ed, path("old.out"), err)) << err;
    // Proves that the limit really was below the output; a smaller file would make the failure
    // check above meaningless.
    EXPECT_GT(slurp(path("old.out")).size(), kLimit);
  }
  spit(path("old.out"), "old content");
  // 24576 bytes, three times the limit.
  const std::string text(3 * kLimit, 'j');
  EXPECT_EQ(in_child([&](std::string& err) { return lumra_gui::write_text_file(path("old.out"), text, err); },
                     "write failed"),
            0);
  EXPECT_EQ(slurp(path("old.out")), "old content");
  EXPECT_EQ(listing(), std::vector<std::string>{"old.out"});
}

TEST_F(ExportFailures, LinksAreFollowed) {
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  spit(path("real/data.csv"), "old");
  // A relative link is resolved from the directory that holds it, not from the working directory
  // of the test.
  ASSERT_EQ(symlink("real/data.csv", path("rel_link").c_str()), 0);
  // Two hops, an absolute link to a relative one, so following a single level would not reach
  // data.csv.
  ASSERT_EQ(symlink(path("rel_link").c_str(), path("abs_link_to_link").c_str()), 0);
  // The parent exists but the file does not, so writing through the link has to create
  // real/fresh.csv.
  ASSERT_EQ(symlink("real/fresh.csv", path("dangling").c_str()), 0);
  std::string err;
  ASSERT_TRUE(lumra_gui::write_text_file(path("abs_link_to_link"), "first", err)) << err;
  EXPECT_EQ(slurp(path("real/data.csv")), "first");
  ASSERT_TRUE(lumra_gui::write_text_file(path("rel_link"), "second", err)) << err;
  EXPECT_EQ(slurp(path("real/data.csv")), "second");
  ASSERT_TRUE(lumra_gui::write_text_file(path("dangling"), "third", err)) << err;
  EXPECT_EQ(slurp(path("real/fresh.csv")), "third");
  // A rename onto the link's own name would have turned it into a regular file.
  for (const char* link : {"rel_link", "abs_link_to_link", "dangling"})
    EXPECT_TRUE(std::filesystem::is_symlink(path(link))) << link;
  EXPECT_EQ(listing(), (std::vector<std::string>{"abs_link_to_link", "dangling", "real", "rel_link"}));
  // Only data.csv and fresh.csv: no temporary stays beside the real files either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("real")), {}), 2);
}

TEST_F(ExportFailures, ModeOfTheTargetKept) {
  std::string err;
  spit(path("kept.csv"), "old");
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so a kept mode can
  // be told from a default one.
  ASSERT_EQ(chmod(path("kept.csv").c_str(), 0640), 0);
  ASSERT_TRUE(lumra_gui::write_text_file(path("kept.csv"), "new", err)) << err;
  // The umask belongs to the whole process, so it is put back before the assertion, which could
  // leave the function.
  mode_t old_mask = umask(027);
  bool ok = lumra_gui::write_text_file(path("fresh.csv"), "new", err);
  umask(old_mask);
  ASSERT_TRUE(ok) << err;
  struct stat st;
  ASSERT_EQ(stat(path("kept.csv").c_str(), &st), 0);
  // The mask drops the file type bits and keeps permissions, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(path("fresh.csv").c_str(), &st), 0);
  // No old file to copy from here: 0666 without the bits of 027 is 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(path("kept.csv")), "new");
}

// Sets or clears the immutable flag of a directory; false where the file
// system or the user's rights do not allow it.
bool set_immutable(const std::string& dir, bool on) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // The flags just read are changed by one bit and written back, so the directory's other
  // attributes stay. After a failed read, ok stops the write.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// Makes dir refuse new files: its write permission taken away, or where that
// does not hold (root), its immutable flag; false where neither holds.
bool lock_dir(const std::string& dir) {
  // Tries to create a file and removes it again. O_EXCL makes success mean a new file, and any
  // failure to open counts as a refusal.
  auto refuses = [&dir] {
    const std::string probe = dir + "/.probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return true;
    close(fd);
    unlink(probe.c_str());
    return false;
  };
  // For root the chmod succeeds but does not stop new files, so the probe decides and not the
  // return value.
  if (chmod(dir.c_str(), 0555) == 0 && refuses()) return true;
  // Write permission is restored before the flag is tried, since an immutable directory does not
  // accept a chmod.
  chmod(dir.c_str(), 0755);
  return set_immutable(dir, true) && refuses();
}

// Undoes both ways of locking without knowing which was used. The flag goes first, because chmod
// fails while it is set.
void unlock_dir(const std::string& dir) {
  set_immutable(dir, false);
  chmod(dir.c_str(), 0755);
}

// A directory that takes no new file: the export is refused as for a target
// that cannot be opened, and an existing target keeps its content.
TEST_F(ExportFailures, DirectoryRefusingNewFilesLeavesTheTargetAlone) {
  ASSERT_EQ(mkdir(path("locked").c_str(), 0755), 0);
  const std::string old = "old content, longer than the new";
  // Must come before the lock, which would refuse this file too.
  spit(path("locked/kept.out"), old);
  if (!lock_dir(path("locked"))) GTEST_SKIP() << "no directory here refuses new files";
  // Results are only collected while the directory is locked and checked after unlock_dir, so no
  // assertion can leave the test with a directory that TearDown cannot remove.
  struct Outcome {
    bool kept_ok, fresh_ok;
    std::string kept_err, fresh_err;
  };
  std::vector<Outcome> outcomes;
  for (const auto& c : kFormats) {
    VisEditor ed = make(c.setup);
    Outcome o;
    o.kept_ok = lumra_gui::write_vis_export(ed, path("locked/kept.out"), o.kept_err);
    o.fresh_ok = lumra_gui::write_vis_export(ed, path("locked/fresh.out"), o.fresh_err);
    outcomes.push_back(o);
  }
  std::string text_err;
  const bool text_ok = lumra_gui::write_text_file(path("locked/kept.out"), "new", text_err);
  unlock_dir(path("locked"));
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(kFormats[i].name);
    EXPECT_FALSE(outcomes[i].kept_ok);
    EXPECT_EQ(outcomes[i].kept_err, kFormats[i].open_err);
    EXPECT_FALSE(outcomes[i].fresh_ok);
    EXPECT_EQ(outcomes[i].fresh_err, kFormats[i].open_err);
  }
  EXPECT_FALSE(text_ok);
  EXPECT_EQ(text_err, "cannot open file");
  EXPECT_EQ(slurp(path("locked/kept.out")), old);
  // kept.out alone: no fresh.out and no temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("locked")), {}), 1);
}

// A longer old file leaves nothing behind the new content.
TEST_F(ExportFailures, OverwriteReplacesTheWholeFile) {
  // 10000 old bytes against 16 new ones, so a write in place without truncation would leave a long
  // tail.
  spit(path("n.csv"), std::string(10000, 'z'));
  VisEditor ed;
  material(ed, {1}, {2}, {3});
  std::string err;
  ASSERT_TRUE(lumra_gui::write_vis_export(ed, path("n.csv"), err)) << err;
  EXPECT_EQ(slurp(path("n.csv")), "wl_um,n,k\n1,2,3\n");
}

}  // namespace
