// Offscreen OpenGL preview of one editor's triangle mesh, its on-screen
// widget, orbit camera and axes gizmo.
#pragma once

#include <imgui.h>

#include <array>
#include <vector>

#include "mesh_data.h"

namespace lumra_gui {

// The plane a camera reset looks at.
enum MeshCamPlane { MeshCamXY = 0, MeshCamXZ = 1, MeshCamYZ = 2 };

// One product axis as the gizmo draws it: screen direction (y down), view
// depth (larger is nearer the viewer) and the axis index (0 X, 1 Y, 2 Z).
struct AxisScr {
  float x = 0;
  float y = 0;
  float depth = 0;
  int axis = 0;
};

// Vertex normals for a mesh: its own when they match the positions in length,
// else area-weighted sums over the triangles whose three indices name
// vertices, normalised; a vertex used by no such triangle points up.
std::vector<float> mesh_vertex_normals(const MeshPreviewData& data);

// Draws one mesh into its own framebuffer and shows it as an image. Every GL
// call needs the window's context current and the backend's loader started;
// GL failures go to standard error only ("mesh_gl..."), leaving the preview
// drawing nothing and trying again on the next use.
class MeshGlPreview {
 public:
  struct PartDraw {
    float rgba[4] = {1, 1, 1, 1};
    float centroid[3] = {0, 0, 0};
    int first_index = 0;  // into the index buffer, in indices
    int index_count = 0;
  };

  MeshGlPreview() = default;  // no GL call
  ~MeshGlPreview();           // deletes every GL object it made
  MeshGlPreview(const MeshGlPreview&) = delete;
  MeshGlPreview& operator=(const MeshGlPreview&) = delete;

  // Deletes every GL object; the preview stays usable and creates them again.
  void destroy_gl();
  // Creates the program and the mesh and grid objects once.
  void ensure_gl();
  // Makes the framebuffer match the size (below 1 counts as 1).
  void ensure_fbo(int width, int height);
  void destroy_fbo();
  // Uploads a usable mesh, or drops the current one for unusable data.
  // Nothing changes while GL cannot be made ready.
  void set_mesh(const MeshPreviewData& data);
  // Drops the mesh; the index buffer is emptied when it exists.
  void clear();
  void upload_grid();
  // One frame into the framebuffer; the caller's framebuffer and viewport are
  // restored, depth testing and blending stay enabled.
  void render(int width, int height);

  // The widget: renders at size and shows the picture under id, with the
  // gizmo, mouse camera and context menu "##mesh_ctx". Null flags leave their
  // menu items out (and a null show_axes hides the gizmo); a callback appends
  // its items after a separator. Draws nothing without GL or a mesh.
  void draw_imgui(const char* id, ImVec2 size, bool* show_legend, bool* show_axes,
                  void (*menu_cb)(void*), void* cb_data);
  // This frame's mouse input applied to the camera; call while the widget's
  // image is the hovered item.
  void handle_input();
  void reset_camera();
  void reset_camera_to_plane(MeshCamPlane plane);
  void restore_orbit_up();
  void draw_product_axes_overlay(ImVec2 top_left, ImVec2 size);

  // The camera: eye and target in the mesh's display frame.
  void camera_eye(float out[3]) const;
  void camera_target(float out[3]) const;
  // The three product axes in view space, farthest first.
  void product_axes_screen(AxisScr out[3]) const;

  unsigned int program = 0;
  unsigned int fbo = 0;
  unsigned int color_tex = 0;
  unsigned int depth_tex = 0;
  int fbo_width = 0;
  int fbo_height = 0;
  unsigned int vao = 0;
  unsigned int vbo_positions = 0;
  unsigned int vbo_normals = 0;
  unsigned int ebo = 0;
  int index_count = 0;
  std::vector<PartDraw> parts;
  unsigned int grid_vao = 0;
  unsigned int grid_vbo = 0;
  int grid_vertex_count = 0;
  float center[3] = {0, 0, 0};
  float floor_y = 0;
  float radius = 1.0f;
  float yaw = 0.6f;
  float pitch = 0.45f;
  float distance = 3.0f;
  float pan[3] = {0, 0, 0};
  float up[3] = {0, 1, 0};
  bool wireframe = true;
  bool has_mesh = false;
  bool camera_initialized = false;
  // A placed camera frames the whole mesh in a picture of this width / height;
  // the widget sets it and fits a camera placed before its next picture.
  float view_aspect = 1.0f;
  bool camera_fit_pending = false;
  bool gl_ready = false;
  // Bumped by every change of what the GL objects hold and by every render.
  unsigned picture_serial = 0;

 private:
  // What the widget's last picture was drawn from: it renders again only when
  // one of these differs, else it shows that picture.
  struct PictureInputs {
    int width = 0, height = 0;
    std::array<float, 15> view{};  // camera, centre, floor, radius
    std::array<bool, 4> flags{};   // wireframe, legend, axes, hovered
    unsigned serial = 0;
    bool operator==(const PictureInputs& o) const {
      return width == o.width && height == o.height && view == o.view && flags == o.flags && serial == o.serial;
    }
  };
  PictureInputs picture_inputs(int width, int height, const bool* show_legend, const bool* show_axes) const;
  PictureInputs shown_;
  bool shown_valid_ = false;
  bool hovered_ = false;

  void delete_mesh_objects();
  void place_camera(float new_yaw, float new_pitch, const float new_up[3]);
};

}  // namespace lumra_gui
