// The material, geometry and films forms against the real session package in
// the real interpreter, on the development server with the sample set: every
// sample object opened and read through the program's readers, one field per
// kind edited by path, refused edits, and a CJK header round trip. Nothing is
// saved, so the database objects stay as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "error_of.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "python_api.h"

using namespace lumra_gui;

namespace {

using test_support::error_of;

// ---------------------------------------------------------------- the server and the session

class ServerProcess {
 public:
  // Forks the server and takes the first line of its standard output as the port number, so it
  // returns only once that line or the end of the pipe has come. A failed assertion leaves this
  // function alone; the caller goes on.
  void start() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The setting outlives the execl below, so it holds for the server program itself.
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server left behind by a test that dies
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      // The port is left to the server to choose, which is why it has to be read back through the
      // pipe. The database is in memory and filled from the seed.
      execl(LUMRA_DEVSERVER_PATH, LUMRA_DEVSERVER_PATH, "--port", "0", "--db", ":memory:", "--seed", LUMRA_TEST_SEED,
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and stdio buffers inherited
      // from the test program; the parent then reads an empty line and reports port 0.
      _exit(127);
    }
    // The parent must drop its copy of the write end, or the read below would never see the end of
    // the pipe if the server died without printing.
    close(fds[1]);
    // Kept open until stop(), because a server writing to a pipe without a reader would get
    // SIGPIPE.
    out_ = fds[0];
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    // An empty or non-numeric line gives 0, which the next assertion turns into a failure.
    port_ = std::atoi(line.c_str());
    ASSERT_GT(port_, 0) << "no port from the development server";
  }
  // Ends the server, waits for it so that no zombie remains, and closes the pipe. Both handles go
  // back to -1, so a second call does nothing.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

// One interpreter for the whole test program, constructed on first use and started by LiveEnv
// before any test runs.
PythonEmbed& embed() {
  static PythonEmbed py;
  return py;
}

ServerProcess& server() {
  static ServerProcess s;
  return s;
}

// Filled by LiveEnv::SetUp and needed again in TearDown to remove the directory.
std::string config_dir;

// Reads an object straight from the database through lumra_wrapper, with a
// client of its own: {"payload": ..., "comment": ...} as JSON text.
const char* const kDbReader = R"PY(
import json, sys
def db_object(build_dir, port, key):
    if build_dir not in sys.path:
        sys.path.insert(0, build_dir)
    import lumra_wrapper
    c = lumra_wrapper.Client()
    c.connect("127.0.0.1", int(port))
    try:
        r = c.get(key)
    finally:
        c.close()
    return json.dumps({"ok": r["ok"], "payload": r.get("payload_json", ""), "comment": r.get("comment", "")})
)PY";

// Brings the parts up in the order they depend on each other: the server gives the port, the port
// goes into the configuration, and the session loads that and connects. TearDown shuts the
// interpreter down while the server still runs, then stops the server and deletes the files.
class LiveEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set before the fork and before the interpreter starts, so both the server and the Python
    // code see it.
    setenv("LUMRA_BUILD_DIR", LUMRA_TEST_BUILD_DIR, 1);
    server().start();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/lumra-forms-live-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    config_dir = dir;
    const std::string config = config_dir + "/config.yaml";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before load_config reads it.
    std::ofstream(config) << "ingest:\n  remotes:\n    - name: local\n      host: 127.0.0.1\n      port: "
                          << server().port() << "\n";
    embed().init(LUMRA_TEST_APP_ROOT);
    py_call_v2(embed(), "load_config", config, "local");
    py_call_v(embed(), "connect_and_refresh");
  }
  void TearDown() override {
    embed().shutdown();
    server().stop();
    // The file goes first, since rmdir removes only an empty directory.
    std::remove((config_dir + "/config.yaml").c_str());
    rmdir(config_dir.c_str());
  }
};

// The initializer runs before main, which puts the environment in place before the tests start.
// GoogleTest takes ownership of the object and deletes it.
const bool kEnvRegistered = [] {
  ::testing::AddGlobalTestEnvironment(new LiveEnv);
  return true;
}();

// Runs the Python reader above under the session lock and returns its JSON text. A Python error is
// printed and gives an empty string. The text is compared before and after edits to show that the
// stored object did not move.
std::string db_object(const std::string& key) {
  SessionLock lock;
  // Both this module and its dictionary are borrowed references, so neither is released here.
  PyObject* main = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(main);
  // The reader is defined once in __main__ and found there by later calls.
  if (!PyDict_GetItemString(globals, "db_object")) {
    PyObject* r = PyRun_String(kDbReader, Py_file_input, globals, globals);
    if (!r) PyErr_Print();
    Py_XDECREF(r);
  }
  PyObject* f = PyDict_GetItemString(globals, "db_object");
  PyObject* res = f ? PyObject_CallFunction(f, "sis", LUMRA_TEST_BUILD_DIR, server().port(), key.c_str()) : nullptr;
  std::string out;
  // The UTF-8 buffer belongs to the Python string, so it is copied before the reference is
  // dropped.
  if (res && PyUnicode_Check(res)) out = PyUnicode_AsUTF8(res);
  if (!res) PyErr_Print();
  Py_XDECREF(res);
  return out;
}

// Opens the object as the session's tree click does and reads the kind's shell.
void open(App& app, const std::string& kind, const std::string& key) {
  // Assertions here end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as
  // well.
  const std::string r = py_call_s2(app.embed, "tree_click", kind, key);
  ASSERT_TRUE(json_get_bool(r, "ok", false)) << r;
  app.sync_shell_from_py(kind);
  const KindShell* sh = app.shell_of(kind);
  ASSERT_TRUE(sh->has_object) << key;
  ASSERT_EQ(sh->opened_key, key);
}

// Lists the objects of the three trees as pairs of kind and key. A key met again in another group
// is skipped, so each object is returned once, in tree order.
std::vector<std::pair<std::string, std::string>> tree_objects(App& app) {
  app.reload_all_trees();
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> seen;
  for (int k = 0; k < 3; ++k)
    for (const TagGroup& g : app.shells[k].tree)
      for (const TreeLeaf& l : g.leaves)
        if (seen.insert(l.key).second) out.emplace_back(kKinds[k], l.key);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- every sample object

TEST(LiveForms, EverySampleObjectFillsItsForm) {
  // Walks each sample object through its form and every child, nested shape and layer in it.
  // Reading must change nothing: the shell stays clean, its payload matches the session's, and the
  // stored object is the same at the end.
  App app(embed());
  const auto objects = tree_objects(app);
  // Guards against an empty or half-filled tree, with which the loop below would pass without
  // testing much.
  ASSERT_GE(objects.size(), 24u);
  for (const auto& [kind, key] : objects) {
    SCOPED_TRACE(kind + " " + key);
    const std::string before = db_object(key);
    ASSERT_NO_FATAL_FAILURE(open(app, kind, key));
    const KindShell& sh = *app.shell_of(kind);
    EXPECT_EQ(sh.payload, py_call_s1(embed(), "payload_json", kind));
    EXPECT_FALSE(sh.dirty);
    if (kind == "material") {
      const MaterialForm& f = app.material_form;
      EXPECT_FALSE(f.formula_names.empty());
      if (f.n_mode == 1) {
        // at() throws on an index outside the list, so a formula the list does not know fails the
        // test instead of reading past the end.
        EXPECT_EQ(f.formula_names.at(f.n_formula_idx), f.n_formula);
      } else if (f.n_mode == 2) {
        EXPECT_EQ(f.n_curve_x.size(), f.n_curve_y.size());
      } else if (f.n_mode == 3) {
        EXPECT_EQ(f.gas_formula_names.at(f.n_gas_formula_idx), f.n_formula);
      }
    } else if (kind == "geometry") {
      GeometryForm& g = app.geometry_form;
      ASSERT_FALSE(g.child_labels.empty());
      // Opening selects the first child and no nested shape; -1 stands for no selection.
      EXPECT_EQ(g.child_sel, 0);
      EXPECT_EQ(g.nest_sel, -1);
      for (size_t i = 0; i < g.child_labels.size(); ++i) {
        SCOPED_TRACE("child " + std::to_string(i));
        // The selection is plain form state. The reload calls read it and fetch the fields of that
        // child, so it has to be set before them.
        g.child_sel = static_cast<int>(i);
        // An index into the previous child's nested shapes means nothing for this one.
        g.nest_sel = -1;
        app.reload_geometry_child_fields();
        app.reload_geometry_nest();
        EXPECT_EQ(g.child.type, g.child_types.at(i));
        if (!g.child.editable) {
          // A shape the form cannot edit has to tell the user why.
          EXPECT_STRNE(g.child.message, "");
        } else if (std::string(g.child.type) != "geometry_collection") {
          // A collection is left out of the check for a material of its own.
          EXPECT_STRNE(g.child.material, "");
        }
        for (size_t j = 0; j < g.nest_paths.size(); ++j) {
          g.nest_sel = static_cast<int>(j);
          app.reload_geometry_nest_fields();
          EXPECT_EQ(std::string(g.nest.path), g.nest_paths[j]);
          EXPECT_EQ(g.nest.type, g.nest_types.at(j));
        }
      }
    } else {
      FilmsForm& f = app.films_form;
      // A stack without layers has nothing to select, hence -1 and not 0.
      EXPECT_EQ(f.layer_sel, f.layer_labels.empty() ? -1 : 0);
      for (size_t i = 0; i < f.layer_labels.size(); ++i) {
        f.layer_sel = static_cast<int>(i);
        // Drops the coating chosen in the previous layer before the fields of this one are read.
        f.coat_sel = -1;
        app.reload_films_layer_fields();
        EXPECT_EQ(f.type, f.layer_types.at(i)) << "layer " << i;
        if (std::string(f.type) == "coating_group") {
          EXPECT_FALSE(f.coat_labels.empty());
        }
      }
    }
    EXPECT_EQ(db_object(key), before);
  }
}

// Each row opens one sample object and compares chosen form fields with the values known from the
// sample set. The rows cover the material types 0 to 4, four n modes, editable and read-only
// shapes, and single and grouped coatings.
TEST(LiveForms, FormsShowTheSampleValues) {
  struct Case {
    const char* kind;
    const char* key;
    std::function<void(App&)> check;
  } cases[] = {
      {"material", "sio2_fused_const",
       [](App& a) {
         EXPECT_EQ(a.material_form.type_idx, 0);
         EXPECT_EQ(a.material_form.n_mode, 0);
         EXPECT_FLOAT_EQ(a.material_form.n_value, 1.458f);
       }},
      {"material", "tio2_rutile_const", [](App& a) { EXPECT_FLOAT_EQ(a.material_form.k_value, 0.0005f); }},
      {"material", "si_crystalline_sampled",
       [](App& a) {
         const MaterialForm& f = a.material_form;
         EXPECT_EQ(f.n_mode, 2);
         EXPECT_EQ(f.k_mode, 2);
         // Fatal on purpose, since the lines below index into the curve. It leaves only this
         // lambda, and the remaining rows still run.
         ASSERT_EQ(f.n_curve_x.size(), 7u);
         EXPECT_FLOAT_EQ(f.n_curve_x[0], 0.4f);
         EXPECT_FLOAT_EQ(f.n_curve_y[0], 5.57f);
         EXPECT_FLOAT_EQ(f.k_curve_y[1], 0.073f);
       }},
      {"material", "bk7_sellmeier",
       [](App& a) {
         const MaterialForm& f = a.material_form;
         EXPECT_EQ(f.n_mode, 1);
         // The list index and the stored name are separate fields and have to point at the same
         // formula.
         EXPECT_EQ(f.formula_names.at(f.n_formula_idx), f.n_formula);
         EXPECT_FALSE(f.n_coefficients.empty());
         EXPECT_EQ(f.n_coefficients.size(), f.n_coeff_names.size());
         EXPECT_FLOAT_EQ(f.n_coefficients[0], 1.03961212f);
       }},
      {"material", "air_edlen",
       [](App& a) {
         const MaterialForm& f = a.material_form;
         EXPECT_EQ(f.n_mode, 3);
         EXPECT_EQ(f.gas_formula_names.at(f.n_gas_formula_idx), "formula_vl_gases_edlen");
         EXPECT_EQ(f.ria, 1);
         EXPECT_EQ(f.water_vapor_mode, 1);
         EXPECT_FLOAT_EQ(f.water_vapor_pa, 1200);
         EXPECT_TRUE(f.t_ref_specified);
         EXPECT_FALSE(f.n_wl_min_unbounded);
         EXPECT_FLOAT_EQ(f.n_wl_max, 2.0f);
       }},
      {"material", "lc_5cb_aniso",
       [](App& a) {
         const MaterialForm& f = a.material_form;
         EXPECT_EQ(f.type_idx, 2);
         EXPECT_FLOAT_EQ(f.abcde[0][0], 2.89f);
         EXPECT_FLOAT_EQ(f.abcde[0][1], 0.001f);
         EXPECT_FLOAT_EQ(f.abcde[4][0], 3.35f);
         EXPECT_FLOAT_EQ(f.abcde[4][1], 0.002f);
       }},
      {"material", "user_drude_metal",
       [](App& a) {
         const MaterialForm& f = a.material_form;
         EXPECT_EQ(f.type_idx, 1);
         EXPECT_STREQ(f.callback_entry, "eps");
         EXPECT_STREQ(f.callback_language, "python");
         // rfind with position 0 can match only at the start, so this tests a prefix and leaves
         // the rest of the callback source open.
         EXPECT_EQ(f.callback_source.rfind("def eps(wl_um):\n    wp, g = 9.0, 0.07\n", 0), 0u) << f.callback_source;
       }},
      {"material", "porous_silica_mg",
       [](App& a) {
         EXPECT_EQ(a.material_form.type_idx, 3);
         EXPECT_FLOAT_EQ(a.material_form.volume_fraction, 0.3f);
         EXPECT_STREQ(a.material_form.host, "sio2_fused_const");
         EXPECT_STREQ(a.material_form.inclusion, "air_edlen");
       }},
      {"material", "bk7_packed_film",
       [](App& a) {
         EXPECT_EQ(a.material_form.type_idx, 4);
         EXPECT_FLOAT_EQ(a.material_form.packing_density, 0.92f);
         EXPECT_STREQ(a.material_form.base, "bk7_sellmeier");
         EXPECT_STREQ(a.material_form.void_material, "air_edlen");
       }},
      {"geometry", "si_pillar",
       [](App& a) {
         const GeoShapeForm& c = a.geometry_form.child;
         EXPECT_EQ(a.geometry_form.child_labels.size(), 1u);
         EXPECT_STREQ(c.type, "finite_cylinder");
         EXPECT_TRUE(c.editable && c.is3d);
         EXPECT_FLOAT_EQ(c.cyl_r, 0.12f);
         EXPECT_FLOAT_EQ(c.cyl_h, 0.6f);
         EXPECT_FLOAT_EQ(c.center[2], 0.3f);
         EXPECT_STREQ(c.material, "si_crystalline_sampled");
       }},
      {"geometry", "sio2_substrate_block",
       [](App& a) {
         EXPECT_STREQ(a.geometry_form.child.type, "box");
         // A box is shown but not edited, and the message that explains it must not be empty.
         EXPECT_FALSE(a.geometry_form.child.editable);
         EXPECT_STRNE(a.geometry_form.child.message, "");
       }},
      {"geometry", "pillar_cell",
       [](App& a) {
         EXPECT_TRUE(a.geometry_form.is_collection);
         EXPECT_EQ(a.geometry_form.dim, "3d");
         EXPECT_FALSE(a.geometry_form.child.editable);
         // The child refers to another object, and its message names the key of that object.
         EXPECT_NE(std::string(a.geometry_form.child.message).find("sio2_substrate_block"), std::string::npos);
       }},
      {"geometry", "shapes_2d_gallery",
       [](App& a) {
         GeometryForm& g = a.geometry_form;
         EXPECT_EQ(g.dim, "2d");
         EXPECT_STREQ(g.child.type, "circle");
         EXPECT_FLOAT_EQ(g.child.radius, 0.25f);
         EXPECT_FLOAT_EQ(g.child.center[0], -0.6f);
         // The form opens on child 0, the circle; the polygon is child 3 and needs its own reload.
         g.child_sel = 3;
         a.reload_geometry_child_fields();
         EXPECT_STREQ(g.child.type, "poly");
         EXPECT_GE(g.child.vertices.size(), 3u);
       }},
      {"films", "ar_quarterwave_550",
       [](App& a) {
         EXPECT_STREQ(a.films_form.type, "coating");
         EXPECT_FLOAT_EQ(a.films_form.depth, 0.0943f);
         EXPECT_STREQ(a.films_form.background_material, "sio2_fused_const");
       }},
      {"films", "hl_mirror_1064",
       [](App& a) {
         const FilmsForm& f = a.films_form;
         EXPECT_STREQ(f.type, "coating_group");
         EXPECT_EQ(f.repeat, 4);
         EXPECT_EQ(f.coat_labels.size(), 2u);
         // A coating group opens with its first coating selected, so coat_depth and coat_material
         // below belong to coating 0.
         EXPECT_EQ(f.coat_sel, 0);
         EXPECT_FLOAT_EQ(f.coat_depth, 0.1132f);
         EXPECT_STREQ(f.coat_material, "tio2_rutile_const");
       }},
  };
  // One program object serves all rows, so each open must replace what the previous object left in
  // the forms.
  App app(embed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_NO_FATAL_FAILURE(open(app, c.kind, c.key));
    c.check(app);
  }
}

// ---------------------------------------------------------------- edits by path

TEST(LiveForms, OneFieldPerKindByPath) {
  // Each edit goes through the session and comes back into the form, so the checks read the form
  // field and compare the shell's payload with the session's own. The stored text is taken first
  // and compared last.
  App app(embed());
  const char* keys[] = {"tio2_rutile_const", "si_pillar", "shapes_2d_gallery", "ar_quarterwave_550",
                        "hl_mirror_1064"};
  std::vector<std::string> stored;
  for (const char* key : keys) stored.push_back(db_object(key));

  ASSERT_NO_FATAL_FAILURE(open(app, "material", "tio2_rutile_const"));
  // Paths are dotted and values are JSON text, which field_value makes from a number.
  app.set_mat_field("n.value", field_value(2.4f));
  EXPECT_FLOAT_EQ(app.material_form.n_value, 2.4f);
  EXPECT_NE(app.shells[0].payload.find("2.4"), std::string::npos) << app.shells[0].payload;
  EXPECT_EQ(app.shells[0].payload, py_call_s1(embed(), "payload_json", "material"));
  EXPECT_TRUE(app.shells[0].dirty);
  // An edit ends the untouched state as well as setting the dirty mark.
  EXPECT_FALSE(app.shells[0].zero_touch);

  ASSERT_NO_FATAL_FAILURE(open(app, "geometry", "si_pillar"));
  // Refers to a member of app, so it stays valid across the later opens.
  GeometryForm& g = app.geometry_form;
  app.set_geo_field("cylinder_radius", field_value(0.15f));
  EXPECT_FLOAT_EQ(g.child.cyl_r, 0.15f);
  // Angles are shown in degrees and held in radians: 90 goes in, 1.57079637 is kept, and
  // angle_shown gives 90 again.
  app.set_geo_field("euler_angles.2", angle_value(90));
  EXPECT_FLOAT_EQ(g.child.euler[2], 1.57079637f);
  EXPECT_FLOAT_EQ(angle_shown(g.child.euler[2]), 90);
  EXPECT_EQ(app.shells[1].payload, py_call_s1(embed(), "payload_json", "geometry"));
  EXPECT_TRUE(app.shells[1].dirty);

  // A vertex added and removed again; a field of a nested shape.
  ASSERT_NO_FATAL_FAILURE(open(app, "geometry", "shapes_2d_gallery"));
  g.child_sel = 3;
  app.reload_geometry_child_fields();
  const size_t n = g.child.vertices.size();
  // The new vertex needs no value, so the edit carries null.
  app.set_geo_field("vertices.add", "null");
  EXPECT_EQ(g.child.vertices.size(), n + 1);
  // Indices start at 0, so n, the count before the addition, is the index of the vertex just
  // added. The count then returns to n.
  app.set_geo_field("vertices.rem", field_value(static_cast<int>(n)));
  EXPECT_EQ(g.child.vertices.size(), n);
  g.child_sel = 0;
  app.reload_geometry_child_fields();
  // The nested shapes belong to the selected child and have to be listed again after the selection
  // moves back to 0.
  app.reload_geometry_nest();
  ASSERT_FALSE(g.nest_paths.empty());
  g.nest_sel = 0;
  app.reload_geometry_nest_fields();
  ASSERT_STREQ(g.nest.type, "rect");
  app.set_geo_nest_field("halfwidth.0", field_value(0.07f));
  EXPECT_FLOAT_EQ(g.nest.halfwidth[0], 0.07f);
  // An edit reloads the form but must leave the user's selection where it was.
  EXPECT_EQ(g.nest_sel, 0);

  ASSERT_NO_FATAL_FAILURE(open(app, "films", "ar_quarterwave_550"));
  app.set_films_field("depth", field_value(0.1f));
  EXPECT_FLOAT_EQ(app.films_form.depth, 0.1f);
  EXPECT_EQ(app.shells[2].payload, py_call_s1(embed(), "payload_json", "films"));

  ASSERT_NO_FATAL_FAILURE(open(app, "films", "hl_mirror_1064"));
  // The path names coating 1 by itself; the selection is set so that coat_depth shows that coating
  // after the reload.
  app.films_form.coat_sel = 1;
  app.set_films_field("coatings.1.depth", field_value(0.2f));
  EXPECT_EQ(app.films_form.coat_sel, 1);
  EXPECT_FLOAT_EQ(app.films_form.coat_depth, 0.2f);

  // Saving comes later: the database still holds what it held.
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(db_object(keys[i]), stored[i]) << keys[i];
}

// Covers an unknown field, a value of the wrong type, a negative radius, an index outside the
// vector, a number that is not finite and an index that is no number. Each edit has to raise an
// error and leave payload and dirty mark as they were.
TEST(LiveForms, RefusedEditsChangeNothing) {
  struct Case {
    const char* kind;
    const char* key;
    const char* path;
    std::string value;
  } cases[] = {
      {"material", "sf10_cauchy", "n.no_such_field", "1"},
      {"material", "sf10_cauchy", "n.value", "\"high\""},
      {"geometry", "shapes_3d_gallery", "no_such_field", "1"},
      {"geometry", "shapes_3d_gallery", "radius", "-1"},
      {"geometry", "shapes_3d_gallery", "center.7", "1"},
      {"films", "patterned_stack", "depth", field_value(std::nanf(""))},
      {"films", "patterned_stack", "coatings.x.depth", "1"},
  };
  App app(embed());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " = " + c.value);
    // Opened anew for each row, so no row starts from the state another one left.
    ASSERT_NO_FATAL_FAILURE(open(app, c.kind, c.key));
    const std::string payload = app.shell_of(c.kind)->payload;
    const std::string err = error_of([&] {
      if (std::string(c.kind) == "material") {
        app.set_mat_field(c.path, c.value);
      } else if (std::string(c.kind) == "geometry") {
        app.set_geo_field(c.path, c.value);
      } else {
        app.set_films_field(c.path, c.value);
      }
    });
    // The message has to name the path, so that the user can tell which field was refused.
    EXPECT_NE(err.find(c.path), std::string::npos) << err;
    EXPECT_EQ(py_call_s1(embed(), "payload_json", c.kind), payload);
    EXPECT_FALSE(app.shell_of(c.kind)->dirty);
    // The first check looked at the mirror in the program. After this sync the mark comes from the
    // session, which must not have noted a change either.
    app.sync_shell_from_py(c.kind);
    EXPECT_FALSE(app.shell_of(c.kind)->dirty);
  }
}

TEST(LiveForms, CjkHeaderRoundTrip) {
  App app(embed());
  const std::string stored = db_object("air");
  ASSERT_NO_FATAL_FAILURE(open(app, "material", "air"));
  KindShell& sh = app.shells[0];
  const std::string name = "空气（标准）";
  const std::string comment = "干燥空气，20 °C\n第二行：λ/4 膜";
  // snprintf cuts at the size of the field and always ends it with a zero byte.
  std::snprintf(sh.name, sizeof sh.name, "%s", name.c_str());
  std::snprintf(sh.comment, sizeof sh.comment, "%s", comment.c_str());
  std::snprintf(sh.tags, sizeof sh.tags, "%s", "常用,气体");
  app.push_shell_to_py("material");
  // Emptied so that the values compared below can only have come back from the session.
  sh.name[0] = sh.comment[0] = sh.tags[0] = '\0';
  app.sync_shell_from_py("material");
  EXPECT_EQ(std::string(sh.name), name);
  EXPECT_EQ(std::string(sh.comment), comment);
  EXPECT_EQ(std::string(sh.tags), "常用,气体");
  EXPECT_TRUE(sh.dirty);
  // The form still reads, and a field edit leaves the header alone.
  app.set_mat_field("T_ref_C", field_value(25.0f));
  // Read from the session once more, to show that the field edit did not overwrite the header
  // there.
  app.sync_shell_from_py("material");
  EXPECT_EQ(std::string(sh.name), name);
  // Neither the push nor the field edit may reach the database.
  EXPECT_EQ(db_object("air"), stored);
}
