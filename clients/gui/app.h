// The application object and the records it holds.
//
// Index:
//   message bar records (MsgLevel, StatusMsg)
//   workspace records (Remote, ViewParams, KindShell, DirtyPrompt, DeleteConfirm; TagGroup and
//     TreeLeaf in tree_flat.h, VisEditor in vis_editor.h, MeshPreviewData in mesh_data.h)
//   property forms (MaterialForm, GeoExtendedFormState, GeoShapeForm, GeometryForm, FilmsForm)
//   export, $ref picker and import states
//   App
#pragma once

#include <imgui.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input_replay.h"
#include "mesh_data.h"
#include "tree_flat.h"
#include "vis_editor.h"

namespace lumra_gui {

class App;
class MeshGlPreview;
struct PythonEmbed;

// Kind texts in index order; every per-kind record is indexed by them.
inline constexpr const char* kKinds[3] = {"material", "geometry", "films"};
enum KindIndex { KindMaterial = 0, KindGeometry = 1, KindFilms = 2 };

// Position of text in the table, def when it is not listed (letter case counts).
template <size_t N>
int index_of(const std::string& text, const char* const (&table)[N], int def) {
  for (size_t i = 0; i < N; ++i)
    if (text == table[i]) return static_cast<int>(i);
  return def;
}

// Window titles per kind index: translated key, then the fixed "###" identity.
inline constexpr const char* kTreeTitleId[3] = {"win.tree.material", "win.tree.geometry", "win.tree.films"};
inline constexpr const char* kTreeImguiId[3] = {"###tree_mat", "###tree_geo", "###tree_films"};
inline constexpr const char* kPropsTitleId[3] = {"win.props.material", "win.props.geometry", "win.props.films"};
inline constexpr const char* kPropsImguiId[3] = {"###props_mat", "###props_geo", "###props_films"};

// ---------------------------------------------------------------- message bar

enum MsgLevel { MsgInfo = 0, MsgWarning = 1, MsgError = 2 };

struct StatusMsg {
  MsgLevel level = MsgInfo;
  std::chrono::system_clock::time_point time;
  std::string text;  // UTF-8, never empty
};

// ---------------------------------------------------------------- workspace records

// ---- shells, view sync, remotes and trees (forms_sync.cpp)

// A configured database remote, as the session lists it.
struct Remote {
  std::string name;
  std::string host;
  int port = 0;
};

struct ViewParams {
  float wavelength_um = 0.55f;
  int nx = 128;
  int ny = 128;
  float x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  char raster_method[32] = {};
  bool valid = false;
  bool plot_T_use_ref = true;
  float plot_T = 20;
  float plot_P_atm = 1;
  int plot_n = 50;
  int mesh_n_u = 24;
  int mesh_n_v = 48;
  char films_mode[32] = "layers_3d";
  float films_halfspace_margin = 0.15f;
};

// Mirror of the document that a kind's property window shows.
struct KindShell {
  char name[512] = {};
  char tags[1024] = {};  // comma-separated
  char comment[2048] = {};
  std::string payload;
  bool has_object = false;
  std::string opened_key;
  std::string doc_id;
  bool dirty = false;
  bool zero_touch = true;
  bool props_open = true;
  std::string selected_key;
  std::string selected_tag;
  char filter[512] = {};
  std::vector<TagGroup> tree;
  bool save_as_pending = false;
  char save_as_key[512] = {};
  char save_as_tags[1024] = {};
  ViewParams view;
};

// The view object sent with set_view: fixed member order, no blanks, numbers "%.9g".
std::string view_json_text(const ViewParams& v);
// Fills v from the view object of a view_json reply; false, with v untouched,
// when "ok" is not true. v.valid is left to the caller (it depends on the kind).
bool read_view_reply(const std::string& reply, ViewParams& v);

// ---- end shells, view sync, remotes and trees

// The document table entry mirrored from the session's workspace (App::DocMeta).
struct DocMeta {
  std::string kind;
  std::string opened_key;
  std::string name;
  std::string untitled_title;
  bool dirty = false;
  bool zero_touch = true;
};

// One unsaved document of the unsaved-changes queue (App::DirtyEntry).
struct DirtyEntry {
  std::string kind;
  std::string doc_id;
  std::string name;  // display name: name, else untitled title, else opened key
};

// What the unsaved-changes prompt asks for (DirtyPrompt::mode, queue_type).
enum PromptMode {
  PromptNone = 0,
  PromptCloseQueue = 2,
  PromptReconnectQueue = 5,
  PromptEditorClose = 6,
  PromptDeferredOpen = 7,
};

// The one unsaved-changes prompt and queue (App::dirty_prompt).
struct DirtyPrompt {
  bool open = false;
  int mode = PromptNone;  // a PromptMode
  std::string kind;
  std::string doc_id;
  std::string editor_id;
  std::string label;
  std::string key;
  std::string action;
  bool focus = true;
  bool queue_active = false;
  int queue_type = PromptNone;
  std::vector<DirtyEntry> queue;
  size_t queue_index = 0;
  bool reconnect_pending = false;
  bool close_approved = false;  // never reset once set
  bool close_unread = false;    // the error shown is a close request's failed queue read
  bool close_discard = false;   // the user chose to close without saving
};

struct DeleteConfirm {
  bool open = false;
  std::string key;
  std::string tag;
  std::string tag_kind;
  int count = 0;
  int skipped = 0;  // objects kept because new-document templates need them
  bool warn_dirty = false;  // an open document with that key holds unsaved edits
};

// ---------------------------------------------------------------- property forms

// MaterialForm::ria: what the refractive index is given against.
enum AirReference { AirUnspecified = 0, AirAbsolute = 1, AirRelative = 2, AirReferenceCount = 3 };
// MaterialForm::water_vapor_mode: the air of the reference.
enum WaterVaporMode { WaterVaporDry = 0, WaterVaporWith = 1 };

struct MaterialForm {
  int type_idx = 0;
  int n_mode = 0, k_mode = 0;
  float n_value = 1.5f, k_value = 0;
  char n_formula[128] = {}, k_formula[128] = {};
  std::vector<std::string> formula_names, gas_formula_names;
  int n_formula_idx = 0, k_formula_idx = 0, n_gas_formula_idx = 0;
  std::vector<float> n_coefficients, k_coefficients;
  std::vector<std::string> n_coeff_names, k_coeff_names;
  std::string n_formula_expr, k_formula_expr;
  bool n_wl_min_unbounded = true, n_wl_max_unbounded = true;
  bool k_wl_min_unbounded = true, k_wl_max_unbounded = true;
  float n_wl_min = 0.38f, n_wl_max = 0.78f, k_wl_min = 0.38f, k_wl_max = 0.78f;
  std::vector<float> n_curve_x, n_curve_y, k_curve_x, k_curve_y;
  int n_interpolator = 1, n_endpoint_low = 0, n_endpoint_high = 0;
  int k_interpolator = 1, k_endpoint_low = 0, k_endpoint_high = 0;
  bool t_ref_specified = false;
  float T_ref_C = 20;
  int ria = AirUnspecified;
  char relative_air[512] = {};
  bool thermal_enabled = false, thermal_incomplete = false;
  bool thermal_error = false, relative_air_error = false;
  float thermal_coeffs[6] = {};
  int water_vapor_mode = WaterVaporDry;
  float water_vapor_pa = 0;
  bool plot_T_use_ref = true;
  float plot_T = 20;
  float plot_P_atm = 1;
  int plot_n = 50;
  // Coefficients a to e of the anisotropic model, (real, imaginary).
  std::array<std::array<float, 2>, 5> abcde = {{{1, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}}};
  // Held whole (up to 16383 bytes): the editor sends it back as it stands.
  std::string callback_source;
  char callback_entry[256] = {};
  char callback_language[64] = {};
  float volume_fraction = 0;
  char host[512] = {};
  char inclusion[512] = {};
  float packing_density = 1;
  char base[512] = {};
  char void_material[512] = {};
};

struct GeoExtendedFormState {
  std::vector<std::array<std::array<float, 2>, 3>> control_points;
  int nparam = 1;
  int nint = 80;
  float r_circ = 0.2f;
  std::vector<float> theta_breaks;
  char generatrix_type[16] = {};
  char generatrix_kind[32] = {};
  float generatrix_R = 0.2f, generatrix_a = 0.1f, generatrix_b = 0.2f;
  float generatrix_z_lo = -0.08f, generatrix_z_hi = 0.12f;
  bool generatrix_top_flat = true, generatrix_bot_flat = true;
  char generatrix_callback_entry[128] = {};
  std::string generatrix_callback_source;  // held whole, up to 16383 bytes
  float z_clip_min = 0, z_clip_max = 0;
  char source_type[64] = {};
  float source_radius = 0, source_semi_axis_a = 0, source_semi_axis_c = 0;
  float source_cylinder_radius = 0, source_cylinder_height = 0;
  float source_semi_axis_x = 0, source_semi_axis_y = 0, source_semi_axis_z = 0;
  int source_nparam = 1;
  int source_nint = 80;
  float source_r_circ = 0.2f;
  std::vector<float> source_theta_breaks;
  char source_generatrix_type[16] = {};
  char source_generatrix_kind[32] = {};
  float source_generatrix_R = 0.2f, source_generatrix_a = 0.1f, source_generatrix_b = 0.2f;
  float source_generatrix_z_lo = -0.08f, source_generatrix_z_hi = 0.12f;
  bool source_generatrix_top_flat = true, source_generatrix_bot_flat = true;
  char source_generatrix_callback_entry[128] = {};
  std::string source_generatrix_callback_source;  // held whole
  char source_mesh_stl_summary[128] = {};
  char source_import_stl_path[512] = {};
  float source_scale = 1;
  std::vector<float> layer_semi_axes_c, layer_semi_axes_a, layer_n, layer_k;
  int layer_sel = 0;
  // The shape layer_sel was chosen in (child index and nest path): a re-read
  // of that shape keeps the selection.
  std::string layer_sel_shape;
  char mesh_stl_summary[128] = {};
  char import_stl_path[512] = {};
  float scale = 1;
};

struct GeoShapeForm {
  bool editable = false;
  bool is3d = false;
  char type[64] = {};
  char message[256] = {};
  char name[512] = {};  // child form only
  int n_shapes = 0;     // child form only
  char path[128] = {};  // nest form only
  float radius = 1;
  float halfwidth[2] = {0.5f, 0.5f};
  float center[3] = {};
  float euler[3] = {};
  float angle = 0;
  float semi_a = 0.5f, semi_c = 0.7f;
  float cyl_r = 0.4f, cyl_h = 0.8f;
  float sx = 0.5f, sy = 0.4f, sz = 0.3f;
  char material[512] = {};
  std::vector<std::array<float, 2>> vertices;
  GeoExtendedFormState ext;
};

struct GeometryForm {
  char add_material[512] = {};
  int child_sel = -1;
  int add_type_idx = 0;
  bool is_collection = false;
  std::string root_type;
  std::string dim;
  bool dim_locked = false;
  std::string error;
  std::vector<std::string> child_labels, child_types;
  GeoShapeForm child;
  int nest_sel = -1;
  int nest_add_type_idx = 0;
  char nest_add_material[512] = {};
  std::vector<std::string> nest_labels, nest_paths, nest_types;
  bool nest_ok = false;
  GeoShapeForm nest;
};

struct FilmsForm {
  char add_material[512] = {};
  char add_geometry[512] = {};
  int layer_sel = -1;
  int coat_sel = -1;
  int add_type_idx = 0;
  std::vector<std::string> layer_labels, layer_types;
  bool editable = false;
  char type[64] = {};
  char message[256] = {};
  float depth = 0.1f;
  bool is_incoherent = false;
  int repeat = 1;
  char background_material[512] = {};
  char geometry[512] = {};
  std::vector<std::string> coat_labels;
  float coat_depth = 0.1f;
  bool coat_incoherent = false;
  char coat_material[512] = {};
};

// Choice tables of the material form; a form index is a position in its table.
inline constexpr const char* kMatTypes[5] = {"isotropic_dispersion", "user_defined", "anisotropic_nk",
                                             "maxwell_garnett", "packing_density"};
inline constexpr const char* kNkModeIdsN[4] = {"constant", "formula", "tabulated", "gas"};
inline constexpr const char* kNkModeIdsK[3] = {"constant", "formula", "tabulated"};
inline constexpr const char* kInterpolatorIds[5] = {"nearest", "linear", "log_linear", "cubic_spline", "pchip"};
inline constexpr const char* kEndpointIds[3] = {"clamp", "error", "linear_extrap"};
inline constexpr const char* kAirReferenceIds[AirReferenceCount] = {"unspecified", "absolute", "relative"};
// What the material combos show, entry by entry beside the ids above.
inline constexpr const char* kNkModeLabelsN[4] = {"常数", "公式", "采样表", "气体"};
inline constexpr const char* kNkModeLabelsK[3] = {"常数", "公式", "采样表"};
inline constexpr const char* kInterpolatorLabels[5] = {"nearest", "linear", "log_linear", "cubic_spline", "pchip"};
inline constexpr const char* kEndpointLabels[3] = {"clamp", "error", "linear_extrap"};
inline constexpr const char* kRiaLabels[AirReferenceCount] = {"未指定", "绝对（相对真空）", "相对参考空气"};
inline constexpr const char* kThermalCoeffLabels[6] = {"D0", "D1", "D2", "E0", "E1", "λ_tk"};

// Choice tables of the geometry and films editors.
inline constexpr const char* kRasterModes[2] = {"fourier", "overlap"};
inline constexpr const char* kFilmsAddTypes[4] = {"coating", "media", "scatterer", "coating_group"};
inline constexpr const char* kGeoAddTypes2d[6] = {"circle", "rect", "ellipse", "poly", "bezier_poly_2", "collection"};
inline constexpr const char* kGeoAddTypes3d[9] = {"sphere", "spheroid", "finite_cylinder", "triaxial_ellipsoid",
                                                  "revolution", "axial_truncated", "layered_spheroid", "fem",
                                                  "collection"};
inline constexpr const char* kGeoNestAddTypes2d[5] = {"circle", "rect", "ellipse", "poly", "bezier_poly_2"};
inline constexpr const char* kGeoNestAddTypes3d[8] = {"sphere", "spheroid", "finite_cylinder", "triaxial_ellipsoid",
                                                      "revolution", "axial_truncated", "layered_spheroid", "fem"};
inline constexpr const char* kGeneratrixTypes[2] = {"builtin", "python"};
inline constexpr const char* kGeneratrixKinds[3] = {"trunc_sphere", "trunc_spheroid", "sphere"};
inline constexpr const char* kAxialSourceTypes[6] = {"sphere", "spheroid", "finite_cylinder", "triaxial_ellipsoid",
                                                     "revolution", "fem"};

// Value texts of a field edit (forms_sync.cpp).
std::string field_value(float v);  // "%.9g", NaN as the quoted "NaN"
std::string field_value(int v);    // decimal; also list indices
std::string field_value(bool v);   // true / false
std::string field_value(const char* text);  // quoted JSON string
// The wavelength window of a dispersion side, taken whole.
std::string wl_window_value(bool min_unbounded, bool max_unbounded, float wl_min, float wl_max);
// One complex coefficient, "[re,im]".
std::string complex_value(float re, float im);
// Angles are held in radians and edited in degrees, in single precision.
float angle_shown(float rad);
float angle_sent(float deg);
std::string angle_value(float deg);  // the typed degrees as the value text in radians

// ---------------------------------------------------------------- export, $ref picker, import

// The one export between the editor's menu and the save dialog (App::pending_export).
struct PendingExport {
  int kind = 0;  // App::PendingExportKind
  std::string editor_id;
  char path[1024] = {};       // filled by the save dialog
  bool open_requested = false;  // open the dialog at the next tick
  bool modal_open = false;      // the dialog is polled every tick
  std::string default_name;
  std::string extension;        // ".json", ".csv", ".stl" or ".png"
};

// Where a chosen $ref goes (a code outside writes nothing).
using RefPickerTarget = int;
enum RefPick {
  RefPickGeoAddMaterial = 0,      // the geometry add row's material
  RefPickFilmsAddMaterial = 1,    // the films add row's material
  RefPickFilmsAddGeometry = 2,    // the films add row's geometry
  RefPickHost = 3,                // the material's host, inclusion, base, void_material, relative_air
  RefPickInclusion = 4,
  RefPickBase = 5,
  RefPickVoidMaterial = 6,
  RefPickRelativeAir = 7,
  RefPickGdsRowMaterial = 8,      // an import-draft row's material (RefPickerState::row)
  RefPickStlRowMaterial = 9,
  RefPickGeoChildMaterial = 10,   // the selected child's material
  RefPickFilmsLayerMaterial = 11, // the selected layer's background material
  RefPickFilmsLayerGeometry = 12, // the selected layer's geometry
  RefPickFilmsCoatMaterial = 13,  // the selected coating's background material
  RefPickGeoNestMaterial = 14,    // the selected nested shape's material
  RefPickGeoNestAddMaterial = 15, // the nested add row's material
};

struct RefPickerState {
  bool open = false;
  bool open_request = false;  // open the popup at its next draw
  RefPickerTarget target = 0;
  int row = -1;  // import-draft row of RefPickGdsRowMaterial and RefPickStlRowMaterial; never reset
  char filter[256] = {};  // kept from one opening to the next
  std::vector<std::string> keys;
  std::string keys_kind;  // "material" or "geometry": the list keys holds; empty: none read yet
};

// Combo labels of the states of matter, by state index.
inline constexpr const char* kStateLabels[3] = {"Solid", "Liquid", "Gas or Vacuum"};

using ImportName = std::array<char, 256>;

// Mirror of the session's import draft, rebuilt by every draft reply.
struct ImportDraft {
  bool gds_open = false;
  bool vlct_open = false;
  bool agf_open = false;
  bool stl_open = false;
  bool curve_open = false;
  bool cancel_confirm = false;

  // mesh rows ("stl")
  std::vector<std::string> stl_file_names;
  std::vector<std::string> stl_mesh_summaries;
  std::vector<ImportName> stl_names;  // its length is the row count
  std::vector<ImportName> stl_materials;
  std::vector<bool> stl_selected;
  std::vector<bool> stl_status_ok;
  std::vector<bool> stl_mesh_ok;
  std::vector<std::string> stl_errors;

  // sample-table catalog ("curve")
  char curve_name[512] = {};
  int curve_state = 0;
  char n_path[1024] = {};
  char k_path[1024] = {};
  float n_s_lam = 1, n_s_y = 1;
  float k_s_lam = 1, k_s_y = 1;
  int k_y_kind = 0;  // 0 k, 1 absorption coefficient in 1/µm
  bool n_ok = true, k_ok = true;
  std::string n_error, k_error;
  std::vector<float> n_preview_x, n_preview_y;
  std::vector<float> k_preview_x, k_preview_y;

  // the whole draft
  std::string format;
  std::string catalog_name;
  char categories[1024] = {};
  bool can_apply = false;
  int count_ok = 0;
  int count_dup_list = 0;
  int count_dup_catalog = 0;
  int count_other = 0;

  // glass rows ("agf", "vlct")
  std::vector<bool> glass_selected;
  std::vector<bool> glass_status_ok;
  std::vector<std::string> glass_file_names;  // its length is the row count
  std::vector<ImportName> glass_names;
  std::vector<int> glass_states;
  std::vector<std::string> glass_errors;

  // films ("vlct")
  char films_name[512] = {};
  char films_categories[1024] = {};
  bool films_name_ok = true;
  std::string films_name_error;
  std::vector<std::string> layer_summaries;
  std::vector<std::string> layer_materials;
  std::vector<float> layer_depths;
  int selected_layer = -1;

  // layout rows ("gds")
  std::vector<std::string> gds_cells;
  std::vector<std::string> gds_layer_labels;
  std::vector<ImportName> gds_names;  // its length is the row count
  std::vector<ImportName> gds_materials;
  std::vector<std::array<float, 4>> gds_roi;  // at least the row count
  std::vector<bool> gds_selected;
  std::vector<bool> gds_status_ok;
  std::vector<std::string> gds_errors;

  char error[1024] = {};
};

// The sample-table import into the open material.
struct CurveImportState {
  bool open = false;
  char side[8] = {};  // "n" or "k"
  char path[1024] = {};
  float s_lam = 1;
  float s_y = 1;
  int y_kind = 0;  // k side: 0 k, 1 absorption coefficient in 1/µm
  bool ok = false;  // the last preview succeeded
  std::string error;
  std::vector<float> preview_x, preview_y;
};

// The rows of the dialog dispatcher's priority table.
enum ModalRow {
  ModalNone = 0,
  ModalSaveAs = 1,
  ModalError = 2,
  ModalUnsaved = 3,
  ModalDelete = 4,
  ModalImportFile = 5,
  ModalWizardGds = 6,  // the wizards: gds, vlct, agf, stl, curve
  ModalWizardVlct = 7,
  ModalWizardAgf = 8,
  ModalWizardStl = 9,
  ModalWizardCurve = 10,
  ModalCurveImport = 11,  // the sample-table import
  ModalRefPicker = 12,
};

// The dialog the dispatcher shows: ModalNone, else the row of its priority table.
int due_modal_row(const App& app);

// A field edit refused while its text field was being typed into: shown on
// the message line of the kind's property window instead of the error dialog.
struct FieldRefusal {
  int kind = -1;         // the property window that shows it; -1 none
  std::string doc_id;    // the document the edit was for
  ImGuiID field = 0;     // the refused field while it stays active; 0 once it was left
  std::string sent;      // what was refused: not sent again while the field stays active
  std::string message;   // as shown
  // Where the message is shown: under the refused field, also once it was left.
  ImGuiID shown_at = 0;       // that field
  ImGuiID shown_window = 0;   // its window, and its place there, for a field of several inputs
  ImVec2 shown_pos;
  int shown_frame = -1;       // the last frame it was shown there
  bool due = false;           // waits for the last field of its line
};

// A document whose editors follow a change of its data, recomputed after the
// property windows; a number being typed (field not 0) waits until its field
// is left or the typing has paused for kTypingPause seconds.
struct RecomputeRequest {
  std::string doc_id;
  ImGuiID field = 0;
  double since = 0;  // UI time of the last edit
};
constexpr double kTypingPause = 0.3;

// ---------------------------------------------------------------- App

class App {
 public:
  enum PendingExportKind { ExportNone = 0, ExportPrettyJson = 1, ExportViz = 2 };

  using DocMeta = lumra_gui::DocMeta;
  using DirtyEntry = lumra_gui::DirtyEntry;

  explicit App(PythonEmbed& embed);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- lifecycle (app.cpp)
  // Loads the configuration and the session values, posts "connecting" and
  // starts the boot thread. Throws std::runtime_error on failure.
  void start(const std::string& config_path, const std::string& remote, const std::string& exe_path);
  void draw();
  void poll_boot();
  void finish_boot();
  // Asks the session whether its connection still stands; when it does not,
  // mirrors the shells, so that `connected` falls. Called by draw while
  // connection_check_due is set (a gated action failed while connected, or
  // the language switch saw the session without its connection).
  void check_connection();
  // After try_reconnect made a connection: the editors and shells mirrored
  // again, the editor that had the focus at the loss focused again, and an
  // open import wizard sent again to be checked (push_import_draft).
  void mirror_after_reconnect();
  // A shown text (message, dialog, a line of a wizard or window) that carries
  // the session's not-connected refusal sets connection_check_due.
  void note_shown_text(const std::string& text);
  // Runs one user action that talks to the session; never throws its errors.
  void with_gate(const std::function<void()>& action);
  // The gate of a field edit of property window k (kind index); `sent` names
  // the edit (path and value). While `field` (from edited_text_field) is not
  // 0, a refusal is kept in field_refusal without a dialog, so the focus stays
  // in the field, and the same edit from it is not sent again; with field 0
  // it is with_gate. An accepted edit clears the window's refusal and asks for
  // the document's editors to be recomputed (request_doc_recompute).
  void with_field_gate(int k, ImGuiID field, const std::string& sent, const std::function<void()>& action);
  // A refusal of a field edit: kept as with_field_gate keeps it, or the dialog when field is 0.
  void refuse_field_edit(int k, ImGuiID field, const std::string& sent, const std::string& message);
  // A save or a reread of document doc_id: its refusal no longer holds (commands.cpp).
  void clear_field_refusal(const std::string& doc_id);
  // The last item when it is a text field being typed into, or one left in this frame; else 0.
  static ImGuiID edited_text_field();
  bool server_ops_allowed() const;
  bool write_ops_allowed() const;
  // Why a writing action (action_key, e.g. "action.save") is refused: the
  // read-only text while connected to a read-only remote, else the busy-or-down
  // one (the session answers a lost connection as not writable).
  std::string write_refusal(const char* action_key) const;
  bool ui_queue_locked() const;
  bool consume_layout_reset();

  // ---- message bar (app.cpp)
  void push_status(MsgLevel level, const std::string& text);
  void show_error(const std::string& raw);
  std::string localize_message(const std::string& raw);
  void note_py_status(const std::string& text);
  std::string status() const;
  void draw_message_bar();
  // wrap false: one line, cut at the window's edge (the collapsed bar).
  void draw_status_msg_line(const StatusMsg& msg, bool wrap = true);
  void draw_boot_overlay();

  // ---- window titles (app.cpp); k in 0..2, unchecked
  std::string tree_window_title(int k) const;
  std::string props_window_title(int k) const;

  // ---- shells, view sync, remotes and trees (forms_sync.cpp)
  // Every one of these calls the session directly (no gate of its own) and
  // lets a failing call's std::runtime_error through; fields written before
  // the failing call keep their new values. A kind text without a shell
  // makes them return at once, except writeback_kind.
  void sync_shell_from_py(const std::string& kind);
  void sync_all_shells_from_py();
  void reload_payload_buf(const std::string& kind);
  void push_shell_to_py(const std::string& kind);  // only while the shell holds a document
  void sync_view_from_py(const std::string& kind);
  void push_view_to_py(const std::string& kind);   // only while the shell holds a document
  void writeback_kind(const std::string& kind);    // always ends in writeback_before_switch
  void writeback_all_kinds();
  // A failing remotes_json changes nothing.
  void sync_remotes_from_py();
  // Empties the kind's tree before the call; a failure leaves it empty.
  void reload_tree(const std::string& kind);
  void reload_all_trees();
  void sync_default_colormap_from_py();
  // Runs inside with_gate itself: failures go to show_error.
  void load_default_roi(const std::string& kind);
  // The gate refusing or the key read failing still opens the picker, with
  // its previous keys.
  void open_material_ref_picker(int target);
  void open_geometry_ref_picker(int target);
  // ---- end shells, view sync, remotes and trees

  // ---- property forms (forms_sync.cpp)
  // Readers refill a form from the session while the kind's shell holds a
  // document; setters send one field by path, refill the form and mark the
  // document edited. Failures propagate; a failed send refreshes nothing.
  void reload_material_fields();
  void set_mat_field(const std::string& path, const std::string& value);
  void reload_geometry_shapes();
  void reload_geometry_child_fields();
  void reload_geometry_nest();
  void reload_geometry_nest_fields();
  void set_geo_field(const std::string& path, const std::string& value);       // needs a child
  void set_geo_nest_field(const std::string& path, const std::string& value);  // needs a nest path
  void reload_films_layers();
  void reload_films_layer_fields();
  void set_films_field(const std::string& path, const std::string& value);     // needs a layer
  // ---- end property forms

  // ---- workspace and mirrors (workspace_editors.cpp)
  void reconcile_editors_from_workspace();
  void clear_all_editors();
  KindShell* shell_of(const std::string& kind);
  // Marks the kind's open document edited here and in the session.
  void mark_editor_dirty(const std::string& kind);
  VisEditor* find_editor(const std::string& id);
  void prepare_vis_editor_window(const VisEditor& ed);
  void raise_current_window_among_dock_peers();
  // ---- editor records, lookups, focus, closing, recomputation (workspace_editors.cpp)
  // Session calls below are not caught: errors reach the gate that runs them.
  // Every one of them may reconcile or clear App::editors: look an editor up
  // again by id afterwards.
  const KindShell* shell_of(const std::string& kind) const;
  const VisEditor* find_editor(const std::string& id) const;
  const DocMeta* find_doc_meta(const std::string& doc_id) const;
  void clear_editor_results(VisEditor& ed);
  void seed_editor_window_cfg(VisEditor& ed);
  MeshGlPreview* get_mesh_preview(const std::string& editor_id);
  void prune_mesh_previews();
  std::string next_focus_after_close(const std::string& closing_id) const;
  void close_transient_dialogs();
  // The import dialog, its wizards, the sample-table import and the $ref picker.
  void close_import_dialogs();
  void apply_focus_editor(const std::string& id, bool write_back, bool set_focus_request, bool select_props);
  void touch_editor_mru(const std::string& id);
  void handle_vis_editor_chrome(VisEditor& ed);
  // request_close_editor: declared with the commands below.
  void finish_close_editor(const std::string& editor_id, const std::string& mode);  // "save_done" or "discard"
  void refocus_after_close(const std::string& closed_id);
  // The kind's tree marks the document its shell shows, none when it shows nothing.
  void select_shown_doc(const std::string& kind);
  // The editor ids in the order of their tabs; editors without a tab after them, in list order.
  std::vector<std::string> editor_tab_order() const;
  // Puts the editors of `ids` first, in that order; the others keep theirs after them.
  void restore_editor_order(const std::vector<std::string>& ids);
  void recompute_editor(VisEditor& ed);
  void recompute_doc_editors(const std::string& doc_id);
  void rebuild_eps_field_values(VisEditor& ed);
  // Asks for recompute_doc_editors (doc_id) at the end of the frame; field as in RecomputeRequest.
  void request_doc_recompute(const std::string& doc_id, ImGuiID field);
  // Once per frame: recomputes each requested document that is due, once.
  void run_due_recomputes();

  // ---- editor windows (panel_vis.cpp)
  // Begins the editor's window; on true the caller draws the body and ends
  // with end_vis_editor_window. ed is updated to the editor's current place
  // (the focus handling may rebuild App::editors); on false the window is
  // already ended and ed must not be used.
  bool begin_vis_editor_window(VisEditor*& ed, const char* prefix, bool& was_open);
  void end_vis_editor_window(VisEditor& ed, bool was_open);
  void draw_plot_editor(VisEditor& ed);
  void draw_raster_editor(VisEditor& ed);
  void draw_mesh_editor(VisEditor& ed);
  void draw_films_editor(VisEditor& ed);
  // The editor's context menu items, into the menu or popup that is open.
  void draw_vis_editor_ctx_items(VisEditor& ed);
  // The window's own context popup "##vis_ctx" with those items.
  void draw_vis_editor_window_ctx(VisEditor& ed);
  // Plot and mesh-preview menu hooks; user is a VisMenuContext.
  static void plot_ctx_menu_prefix(void* user);
  static void mesh_ctx_export_prefix(void* user);
  // ---- pending export (panel_vis.cpp)
  void draw_vis_export_menu(const VisEditor& ed);
  void begin_pending_export(const VisEditor& ed, PendingExportKind kind);
  // Once per frame, after the editor windows: opens and polls the save dialog.
  void tick_vis_export();
  // Writes the export; every outcome is posted and leaves the record reset.
  void commit_pending_export();
  void clear_pending_export();

  // ---- windows of the other subsystems
  void draw_vis_editors();   // panel_vis.cpp
  void draw_props(int k);    // panel_props.cpp
  // ---- property editors (their shared rows in props_rows.h); every session call runs in with_gate
  enum FilmsLayersMode { FilmsLayersEdit = 0, FilmsLayersReadOnly = 1 };
  void draw_material_fields();  // props_material.cpp
  // props_films.cpp
  void draw_films_layers_ui(FilmsLayersMode mode, bool writable_now);
  void draw_films_layers();
  void draw_films_layer_fields_ui(bool editable);
  void draw_films_layer_fields();
  void draw_geometry_children();  // props_geometry_tree.cpp
  void draw_geometry_nest();      // props_geometry_tree.cpp
  void draw_geometry_leaf_fields(bool nest);  // props_geometry_shape.cpp
  // ---- modal dialogs and the $ref picker (panel_modals.cpp)
  void draw_modals();
  // Also drawn nested inside the layout and mesh wizards.
  void draw_ref_picker_popup();
  // ---- import draft, dialog, wizards and sample-table import (import_ui.cpp)
  // The senders run inside with_gate: a failing session call throws to it.
  // A refused edit goes to show_error; the result is the reply's "ok".
  void load_import_draft_from_json(const std::string& reply);
  bool push_import_categories(bool reload);
  void push_import_select_all(bool select);
  bool push_vlct_draft(bool reload);
  bool push_agf_row(int row, bool reload);  // false, sending nothing, for a row out of range
  bool push_gds_row(int row, bool reload);
  bool push_stl_row(int row, bool reload);
  bool push_curve_catalog_side(const std::string& side, bool reload);  // "k", else the n side
  bool push_curve_catalog_draft(bool reload);
  static int state_tag_to_idx(const std::string& tag);
  static std::string state_idx_to_tag(int idx);
  void do_import_path(const std::string& path);
  // Sends the open wizard's rows and draft fields as shown, the last send
  // reloading the draft; false when a send was refused. Nothing is sent, and
  // the answer is true, while no wizard is open.
  bool push_import_draft();
  void do_import_apply();
  void draw_import_dialog();
  // which: ModalWizardGds to ModalWizardCurve.
  void draw_import_wizard(int which);
  void draw_import_wizard_footer(bool* flag);
  void discard_import_wizard(bool* flag);  // flag may be null
  void draw_import_material_table();
  void draw_import_films_preview();
  void draw_import_status_summary();
  // Side "n" or "k", null for "n".
  void open_curve_import(const char* side = nullptr);
  // True when the user changed a field of the side this frame.
  bool draw_curve_side_import_fields(const char* id, bool k_side, bool enabled, char* path, size_t path_size,
                                     float& s_lam, float& s_y, int& y_kind, const std::vector<float>& preview_x,
                                     const std::vector<float>& preview_y, bool preview_ok,
                                     const std::string& error);
  void refresh_curve_import_preview();
  void draw_curve_import_dialog();  // import_ui.cpp

  // ---- menu, connection panel and trees (panel_menu.cpp, panel_conn.cpp, panel_tree.cpp)
  void draw_menu();          // menu bar, then the shortcuts
  void draw_about_modal();
  // "zh" or "en"; failures go to show_error (the steps done before stay done).
  void set_ui_language(const std::string& language);
  // Errors propagate.
  void reload_i18n_bundle();
  void draw_connection();  // panel_conn.cpp
  void draw_tree(int k);
  // d > 0 down, d < 0 up, over every leaf of the last focused tree.
  void navigate_tree_leaves(int d);

  // Commands the workspace carries out (commands.cpp). Each runs its session
  // calls inside with_gate and reports every failure through show_error.
  // ---- open, double-click, new and deferred switch
  void do_open(const std::string& kind, const std::string& key, bool focus);
  void do_dblclick(const std::string& kind, const std::string& key, bool focus);
  void do_reveal_ref(const std::string& kind, const std::string& key);
  void do_pin_ref(const std::string& kind, const std::string& key);
  void do_open_beside(const std::string& kind, const std::string& key);  // the tree's "在旁打开"
  void do_new(const std::string& kind);
  void do_new_geometry_3d();  // the New menu's 3D geometry item
  // True when the command was recorded behind the unsaved-changes prompt.
  bool prompt_if_dirty_switch(const std::string& kind, const std::string& action, const std::string& key,
                              bool focus);
  void finish_pending_switch_open();
  // The reply of an open or new; prev_key goes back into the tree on failure.
  // Session failures propagate (callers run inside with_gate).
  void after_open_result(const std::string& kind, const std::string& reply, const std::string& prev_key,
                         bool focus);
  // ---- save and refresh
  bool do_save(const std::string& kind);        // false: not saved (also no shell or no document)
  bool do_save_doc(const std::string& doc_id);  // false: not saved
  // The first validate_doc message of the document the kind's shell holds;
  // empty when it is valid, shown by no shell, or the check cannot run.
  std::string validation_refusal(const std::string& doc_id);
  void do_refresh();
  // ---- unsaved-changes queue and close blocking
  bool should_close_blocked();
  void start_dirty_queue(int type);  // 2 before closing, 5 before reconnecting
  void show_dirty_prompt_for_entry(const DirtyEntry& entry);
  void apply_pending_after_dirty(bool save);
  void cancel_dirty_prompt();
  void advance_after_successful_save();
  // ---- reconnect and second program
  void do_reconnect_panel(const std::string& remote);
  void finish_reconnect();
  void spawn_gui_remote(const std::string& remote);
  // Reaps the second programs that have ended; every frame.
  void reap_spawned_guis();
  // ---- delete by key and by tag
  void begin_delete_key(const std::string& key);
  void begin_delete_tag(int k, const std::string& tag);
  void clear_delete_confirm_state();
  void do_delete();
  void apply_delete_closed_editors(const std::string& reply);
  // ---- editor close (workspace_editors.cpp)
  void request_close_editor(const std::string& editor_id);

  bool about_popup_opened = false;       // the about box was opened for this about_open
  std::string tree_protect_failed_key;   // "kind<tab>key" whose protection query failed while its menu is open
  int tree_leaf_menu_kind = -1;         // kind index whose leaf context menu was open in its last drawing
  // ---- end menu, connection panel and trees

  // ---- session and frame state
  PythonEmbed& embed;
  int fps = 0;
  int message_bar_limit = 0;
  bool connected = false;
  bool writable = false;
  bool gate_busy = false;
  bool connection_check_due = false;  // the connection may be gone: check_connection asks
  std::string focus_before_loss;      // focused_editor_id when the connection was lost
  std::vector<std::string> editors_before_loss;  // editor_tab_order () when the connection was lost
  unsigned errors_shown = 0;          // show_error calls so far
  bool booting = false;
  std::atomic<bool> boot_done{false};
  std::string boot_error;
  std::thread boot_thread;
  std::deque<StatusMsg> messages;
  bool show_message_bar = true;
  bool show_left_panel = true;
  bool show_props_panel = true;
  bool message_bar_expanded = false;
  bool message_bar_scroll = false;
  std::string last_py_status;
  std::string pending_error;
  FieldRefusal field_refusal;
  std::vector<RecomputeRequest> recompute_requests;
  std::string config_path;
  std::string exe_path;
  std::vector<Remote> remotes;
  std::string current_remote;
  std::string pending_remote;
  std::vector<int> spawned_guis;  // pids of the second programs not reaped yet
  char default_colormap[64] = {};

  // ---- records of the other subsystems
  KindShell shells[3];
  MaterialForm material_form;
  int focused_tree_kind = -1;
  int active_kind = -1;  // kind of the editor or property window focused last
  bool reveal_tree_selection = false;
  int props_focus_request = -1;
  int tree_focus_request = -1;
  std::vector<VisEditor> editors;
  std::string focused_editor_id;
  std::string editor_focus_request;
  std::vector<std::string> editor_mru;
  std::unordered_map<std::string, std::unique_ptr<MeshGlPreview>> mesh_previews;
  std::unordered_map<std::string, DocMeta> doc_meta;
  DirtyPrompt dirty_prompt;
  int save_as_kind = -1;
  bool save_as_resume = false;
  DeleteConfirm delete_confirm;
  PendingExport pending_export;
  bool import_dialog_open = false;
  char import_path[8192] = {};
  RefPickerState ref_picker;
  ImportDraft import_draft;
  CurveImportState curve_import;
  bool about_open = false;
  GeometryForm geometry_form;
  FilmsForm films_form;
  bool layout_reset_request = false;
  ImGuiID editor_dock_id = 0;
  bool editor_dock_always = false;
  // Click times on the windowing library's clock (set by main; null: no
  // clock, every click opens): when this frame's left click was made
  // (1e300 in a frame without one), and when the last open of a leaf ended
  // (main moves it to the end of that frame, which draws what it opened). A
  // click made before then on the same key opens nothing again.
  double (*click_clock)() = nullptr;
  double left_click_time = 1e300;
  double last_open_end = -1e300;
  // The window's input, held back for the dialogs drawn here (input_replay.h).
  InputReplay input_queue;
  std::string last_open_kind;
  std::string last_open_key;
};

// Title of an editor window: "[~]<prefix>: <name>[*]###vis_<id>", at most
// 767 bytes; a long name is cut, never the identity (panel_vis.cpp).
std::string vis_editor_title(const App& app, const VisEditor& ed, const char* prefix);

// The app and the editor being drawn, for the plot and mesh-preview menu hooks;
// lives on the stack of the editor's draw function, the only time they run.
struct VisMenuContext {
  App* app = nullptr;
  VisEditor* editor = nullptr;
};

// Readers of the session's editor data (workspace_editors.cpp). The mesh
// reader takes an ok reply and sets dirty, or leaves the mesh invalid with a
// message when an index is out of range; the raster reader fills the ok
// flag, message, size, cells and bounds, not the values.
void read_mesh_reply(const std::string& reply, MeshPreviewData& m);
void read_raster_reply(const std::string& reply, VisEditor& ed);

}  // namespace lumra_gui
