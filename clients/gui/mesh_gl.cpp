// Offscreen mesh preview.
//
// Index:
//   GL entry points beyond the backend's loader
//   shaders and matrices
//   GL objects and framebuffer
//   mesh upload and grid
//   frame
//   widget, camera and gizmo
#include "mesh_gl.h"

// The system header gives the constants and pointer types; the backend's loader
// (same include guard) then only adds its table of entry points.
#include <GL/glcorearb.h>
#include <backends/imgui_impl_opengl3_loader.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace lumra_gui {

namespace {

// ---------------------------------------------------------------- GL entry points beyond the backend's loader

struct GlExtra {
  // The pointers from here through DisableVertexAttribArray are required: glx() stays false while
  // one of them is null.
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
  PFNGLDRAWARRAYSPROC DrawArrays = nullptr;
  PFNGLDEPTHFUNCPROC DepthFunc = nullptr;
  PFNGLDEPTHMASKPROC DepthMask = nullptr;
  PFNGLCOLORMASKPROC ColorMask = nullptr;
  PFNGLUNIFORM1FPROC Uniform1f = nullptr;
  PFNGLUNIFORM3FVPROC Uniform3fv = nullptr;
  PFNGLUNIFORM4FVPROC Uniform4fv = nullptr;
  PFNGLUNIFORMMATRIX3FVPROC UniformMatrix3fv = nullptr;
  PFNGLVERTEXATTRIB3FPROC VertexAttrib3f = nullptr;
  PFNGLDISABLEVERTEXATTRIBARRAYPROC DisableVertexAttribArray = nullptr;
  // optional
  PFNGLCLEARDEPTHPROC ClearDepth = nullptr;
  // May stay null, so render() tests it before use and draws without the offset then.
  PFNGLPOLYGONOFFSETPROC PolygonOffset = nullptr;
  // Once set, glx() returns at once, so an optional pointer still null at that moment stays null.
  bool complete = false;
};

// Shared by all previews. destroy_fbo() calls through it without asking glx(), which works because
// fbo becomes nonzero only after ensure_fbo() got a true result from glx().
GlExtra g_ext;

// Fn is deduced from the field, so the cast takes the field's own type. A pointer already found is
// kept, which makes repeated lookups cheap.
template <typename Fn>
void resolve(Fn& fn, const char* name) {
  if (!fn) fn = reinterpret_cast<Fn>(imgl3wGetProcAddress(name));
}

// Looks the extra entry points up, again on every call while a required one
// is missing; true when all required ones are there.
bool glx() {
  if (g_ext.complete) return true;
  // The loader's own lookup needs the library it opens when it starts.
  if (!imgl3wProcs.gl.GetIntegerv) return false;
  GlExtra& e = g_ext;
  resolve(e.GenFramebuffers, "glGenFramebuffers");
  resolve(e.BindFramebuffer, "glBindFramebuffer");
  resolve(e.DeleteFramebuffers, "glDeleteFramebuffers");
  resolve(e.FramebufferTexture2D, "glFramebufferTexture2D");
  resolve(e.CheckFramebufferStatus, "glCheckFramebufferStatus");
  resolve(e.DrawArrays, "glDrawArrays");
  resolve(e.DepthFunc, "glDepthFunc");
  resolve(e.DepthMask, "glDepthMask");
  resolve(e.ColorMask, "glColorMask");
  resolve(e.Uniform1f, "glUniform1f");
  resolve(e.Uniform3fv, "glUniform3fv");
  resolve(e.Uniform4fv, "glUniform4fv");
  resolve(e.UniformMatrix3fv, "glUniformMatrix3fv");
  resolve(e.VertexAttrib3f, "glVertexAttrib3f");
  resolve(e.DisableVertexAttribArray, "glDisableVertexAttribArray");
  resolve(e.ClearDepth, "glClearDepth");
  resolve(e.PolygonOffset, "glPolygonOffset");
  // ClearDepth and PolygonOffset are left out on purpose of this test: their absence must not stop
  // the preview.
  e.complete = e.GenFramebuffers && e.BindFramebuffer && e.DeleteFramebuffers && e.FramebufferTexture2D &&
               e.CheckFramebufferStatus && e.DrawArrays && e.DepthFunc && e.DepthMask && e.ColorMask &&
               e.Uniform1f && e.Uniform3fv && e.Uniform4fv && e.UniformMatrix3fv && e.VertexAttrib3f &&
               e.DisableVertexAttribArray;
  return e.complete;
}

// ---------------------------------------------------------------- shaders and matrices

constexpr int kInfoLogBytes = 512;

// There is no model matrix: v_pos stays in mesh coordinates, so u_eye and u_light_pos must be
// given in mesh coordinates too.
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_nrm;
uniform mat4 u_mvp;
out vec3 v_nrm;
out vec3 v_pos;
void main() {
  v_nrm = normalize(a_nrm);
  v_pos = a_pos;
  gl_Position = u_mvp * vec4(a_pos, 1.0);
}
)";

// The four lights are averaged, not summed. A surface facing no light keeps 0.38 of its base
// colour; with a mean diffuse term of 1 it gets 0.38 + 0.62 = 1.0 of it, plus up to 0.18 of
// highlight. u_lit = 0 gives the flat base colour, which the grid and the wire lines use. Alpha
// passes through unchanged.
const char* const kFragmentShader = R"(#version 330 core
in vec3 v_nrm;
in vec3 v_pos;
uniform vec4 u_rgba;
uniform vec3 u_eye;
uniform vec3 u_light_pos[4];
uniform float u_lit;
out vec4 frag;
void main() {
  vec3 n = normalize(v_nrm);
  vec3 V = normalize(u_eye - v_pos);
  vec3 base = u_rgba.rgb;
  float diff = 0.0;
  float spec = 0.0;
  for (int i = 0; i < 4; ++i) {
    vec3 L = normalize(u_light_pos[i] - v_pos);
    diff += max(dot(n, L), 0.0);
    vec3 H = normalize(L + V);
    spec += pow(max(dot(n, H), 0.0), 28.0);
  }
  diff *= 0.25;
  spec *= 0.25;
  vec3 col = base * (0.38 + 0.62 * diff) + vec3(0.18) * spec;
  col = mix(base, col, u_lit);
  frag = vec4(col, u_rgba.a);
}
)";

// Returns 0 on failure, after printing the log and deleting the shader; otherwise the caller owns
// the result.
GLuint compile_shader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[kInfoLogBytes] = {};
    glGetShaderInfoLog(shader, kInfoLogBytes, nullptr, log);
    std::fprintf(stderr, "mesh_gl shader: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Returns 0 on failure. The shaders are not deleted here on either path; that stays with
// ensure_gl().
GLuint link_program(GLuint vs, GLuint fs) {
  GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[kInfoLogBytes] = {};
    glGetProgramInfoLog(prog, kInfoLogBytes, nullptr, log);
    std::fprintf(stderr, "mesh_gl link: %s\n", log);
    glDeleteProgram(prog);
    return 0;
  }
  return prog;
}

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// out must not be the same array as a or b, since out[0] is written before a[0] and b[0] are read
// for the other components.
void cross3(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// A vector of about zero length is left as it is, which avoids a division by zero; callers must
// accept that the result may then not be of unit length.
void normalize_if_long(float v[3]) {
  float len = std::sqrt(dot3(v, v));
  if (len > 1e-12f) {
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
  }
}

// The view basis of a camera: s (right), u (up) and f (forward), as the
// renderer's look-at matrix builds them.
void view_basis(const float eye[3], const float target[3], const float up[3], float s[3], float u[3],
                float f[3]) {
  for (int i = 0; i < 3; ++i) f[i] = target[i] - eye[i];
  normalize_if_long(f);
  // up must not be parallel to f, or the cross product vanishes and the view collapses. This is
  // why the view from straight above uses another up vector and why orbiting keeps the pitch
  // within 1.5.
  cross3(f, up, s);
  normalize_if_long(s);
  // s and f are perpendicular unit vectors here, so u has unit length without normalizing.
  cross3(s, f, u);
}

// Column-major, right-handed; rows s, u, -f.
void mat4_look_at(float m[16], const float eye[3], const float target[3], const float up[3]) {
  float s[3], u[3], f[3];
  view_basis(eye, target, up, s, u, f);
  for (int i = 0; i < 3; ++i) {
    m[i * 4 + 0] = s[i];
    m[i * 4 + 1] = u[i];
    m[i * 4 + 2] = -f[i];
    m[i * 4 + 3] = 0;
  }
  // The last column moves the eye to the origin. With eye (0, 0, 5), target at the origin and up
  // (0, 1, 0), f is (0, 0, -1) and m[14] is -5: the target lands five units down the negative z
  // axis, in front of the camera.
  m[12] = -dot3(s, eye);
  m[13] = -dot3(u, eye);
  m[14] = dot3(f, eye);
  m[15] = 1;
}

// Computes out = a * b for column-major matrices, so b acts on a vector first. out must not
// overlap a or b, which are read until the last element.
void mat4_mul(const float a[16], const float b[16], float out[16]) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = sum;
    }
}

// Unit vector from the target towards the eye. Yaw 0 and pitch 0 give +z, yaw of a quarter turn
// gives +x, and pitch of a quarter turn gives +y.
void orbit_direction(float yaw, float pitch, float out[3]) {
  out[0] = std::sin(yaw) * std::cos(pitch);
  out[1] = std::sin(pitch);
  out[2] = std::cos(yaw) * std::cos(pitch);
}

// Positions of the vertices of the complete triangles in [begin, end) added
// to sum (one triangle's three in single, the running sums in double
// precision), counted in counted. False when an index names no vertex: the
// sums are then of no use (such a vertex is read as vertex 0) and the next
// function, which skips those indices, must do the part again.
bool sum_triangle_vertices(const MeshPreviewData& d, size_t vertices, int64_t begin, int64_t end, double sum[3],
                           size_t& counted) {
  const uint32_t* idx = d.indices.data();
  const float* pos = d.positions.data();
  uint32_t missing = 0;
  // Replacing a bad index by 0 keeps the read inside positions without leaving the loop; it needs
  // at least one vertex, which set_mesh() has checked before.
  auto vertex = [&](uint32_t i) {
    const bool named = size_t{i} < vertices;
    missing |= static_cast<uint32_t>(!named);
    return pos + size_t{named ? i : 0u} * 3;
  };
  auto triangle = [&](int64_t t, double acc[3]) {
    const float* a = vertex(idx[t]);
    const float* b = vertex(idx[t + 1]);
    const float* c = vertex(idx[t + 2]);
    for (int k = 0; k < 3; ++k) acc[k] += double{a[k] + b[k] + c[k]};
  };
  // Four running sums keep the dependency chains short.
  double s0[3] = {0, 0, 0}, s1[3] = {0, 0, 0}, s2[3] = {0, 0, 0}, s3[3] = {0, 0, 0};
  int64_t t = begin;
  // One pass takes four triangles, or 12 indices. For a range of 17 indices, this loop covers 0 to
  // 11, the next one takes the triangle at 12, and the last two indices are left out, so counted
  // is 15.
  for (; t + 11 < end; t += 12) {
    triangle(t, s0);
    triangle(t + 3, s1);
    triangle(t + 6, s2);
    triangle(t + 9, s3);
  }
  for (; t + 2 < end; t += 3) triangle(t, s0);
  for (int k = 0; k < 3; ++k) sum[k] += (s0[k] + s1[k]) + (s2[k] + s3[k]);
  // Counts index entries, not distinct vertices: a vertex shared by two triangles weighs twice in
  // the mean.
  counted = static_cast<size_t>(t - begin);
  return missing == 0;
}

// The slow path, with a test per index. A triangle with one bad index still adds its other two
// vertices, and the return value counts just those added, so the mean stays right.
size_t sum_named_triangle_vertices(const MeshPreviewData& d, size_t vertices, int64_t begin, int64_t end,
                                   double sum[3]) {
  size_t counted = 0;
  for (int64_t t = begin; t + 2 < end; t += 3)
    for (int64_t k = t; k < t + 3; ++k) {
      const uint32_t i = d.indices[static_cast<size_t>(k)];
      if (i >= vertices) continue;
      for (int c = 0; c < 3; ++c) sum[c] += d.positions[size_t{i} * 3 + c];
      ++counted;
    }
  return counted;
}

// The distance from which the bounding sphere (radius about the centre) fits
// the narrower of the view's two angles, with a margin: the whole mesh shows.
float camera_distance_for(float radius, float aspect) {
  constexpr float kHalfFov = 0.35f;  // the projection's half vertical angle
  constexpr float kMargin = 1.08f;
  // A tiny or zero radius would put the eye on the target, so 1 stands in for it.
  const float r = radius > 1e-6f ? radius : 1.0f;
  // Below aspect 1 the horizontal angle is the narrower one and is derived from the vertical one.
  // An aspect of zero or less falls back to the vertical angle.
  const float half = aspect > 0 && aspect < 1 ? std::atan(aspect * std::tan(kHalfFov)) : kHalfFov;
  // The sine, not the tangent, makes the view's edge touch the sphere. For radius 1 and a square
  // view this gives 1.08 / 0.343, about 3.15; at aspect 0.5 the half angle falls to about 0.18 and
  // the distance grows to about 6.0.
  return kMargin * r / std::sin(half);
}

// Fits GL delete functions that take a count and a list of names, so it also serves vertex arrays
// and textures. Zeroing the name turns a repeated call into a no-op.
template <typename T>
void delete_buffer(T del, GLuint& name) {
  if (name != 0) del(1, &name);
  name = 0;
}

}  // namespace

// ---------------------------------------------------------------- GL objects and framebuffer

MeshGlPreview::~MeshGlPreview() {
  // The GL context must be current if objects still exist. After destroy_gl() the names are all
  // zero and the destructor makes no GL call.
  destroy_fbo();
  delete_mesh_objects();
}

// Resets names only; the flags and counts that describe the mesh are reset by destroy_gl().
void MeshGlPreview::delete_mesh_objects() {
  delete_buffer(glDeleteBuffers, ebo);
  delete_buffer(glDeleteBuffers, vbo_positions);
  delete_buffer(glDeleteBuffers, vbo_normals);
  delete_buffer(glDeleteVertexArrays, vao);
  delete_buffer(glDeleteBuffers, grid_vbo);
  delete_buffer(glDeleteVertexArrays, grid_vao);
  if (program != 0) glDeleteProgram(program);
  program = 0;
}

// Leaves the preview able to start again: ensure_gl() makes new objects, but the mesh must be
// passed to set_mesh() again. The camera fields are untouched, so the view survives.
void MeshGlPreview::destroy_gl() {
  destroy_fbo();
  delete_mesh_objects();
  // A new serial makes draw_imgui() see its last picture as out of date.
  ++picture_serial;
  index_count = 0;
  grid_vertex_count = 0;
  parts.clear();
  has_mesh = false;
  gl_ready = false;
}

// On failure gl_ready stays false and the next set_mesh() or draw_imgui() tries again. Each
// failing path deletes the shaders made so far.
void MeshGlPreview::ensure_gl() {
  if (gl_ready) return;
  if (!glx()) {
    std::fprintf(stderr, "mesh_gl: missing GL entry points\n");
    return;
  }
  GLuint vs = compile_shader(GL_VERTEX_SHADER, kVertexShader);
  if (vs == 0) return;
  GLuint fs = compile_shader(GL_FRAGMENT_SHADER, kFragmentShader);
  if (fs == 0) {
    glDeleteShader(vs);
    return;
  }
  GLuint prog = link_program(vs, fs);
  // GL keeps attached shaders alive until the program goes, so they can be released here whether
  // or not the link succeeded.
  glDeleteShader(vs);
  glDeleteShader(fs);
  if (prog == 0) return;
  program = prog;
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &vbo_positions);
  glGenBuffers(1, &vbo_normals);
  glGenBuffers(1, &ebo);
  glGenVertexArrays(1, &grid_vao);
  glGenBuffers(1, &grid_vbo);
  gl_ready = true;
}

void MeshGlPreview::destroy_fbo() {
  if (fbo != 0) g_ext.DeleteFramebuffers(1, &fbo);
  fbo = 0;
  delete_buffer(glDeleteTextures, color_tex);
  delete_buffer(glDeleteTextures, depth_tex);
  fbo_width = 0;
  fbo_height = 0;
}

// Does nothing when the size is unchanged; otherwise both textures and the framebuffer are made
// anew, and color_tex may get another name. Sizes below 1 become 1, since the framebuffer needs a
// nonzero size.
void MeshGlPreview::ensure_fbo(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (fbo != 0 && fbo_width == width && fbo_height == height) return;
  if (!glx()) return;
  destroy_fbo();
  glGenTextures(1, &color_tex);
  glBindTexture(GL_TEXTURE_2D, color_tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The default minification filter expects mipmaps, and this texture has none, so it would count
  // as incomplete when sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glGenTextures(1, &depth_tex);
  glBindTexture(GL_TEXTURE_2D, depth_tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  g_ext.GenFramebuffers(1, &fbo);
  g_ext.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  g_ext.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_tex, 0);
  g_ext.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth_tex, 0);
  if (g_ext.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    std::fprintf(stderr, "mesh_gl: incomplete FBO\n");
  // This unbinds whatever framebuffer the caller had, so render() reads the caller's binding
  // before calling here.
  g_ext.BindFramebuffer(GL_FRAMEBUFFER, 0);
  fbo_width = width;
  fbo_height = height;
}

// ---------------------------------------------------------------- mesh upload and grid

std::vector<float> mesh_vertex_normals(const MeshPreviewData& data) {
  // Normals of the right length are returned as given, without normalizing them.
  if (data.normals.size() == data.positions.size()) return data.normals;
  std::vector<float> nrm(data.positions.size(), 0.0f);
  size_t vertices = data.positions.size() / 3;
  const float* p = data.positions.data();
  for (size_t t = 0; t + 2 < data.indices.size(); t += 3) {
    uint32_t i0 = data.indices[t], i1 = data.indices[t + 1], i2 = data.indices[t + 2];
    // One bad index drops the whole triangle, because its face normal cannot be computed.
    if (i0 >= vertices || i1 >= vertices || i2 >= vertices) continue;
    const float* a = p + size_t{i0} * 3;
    const float* b = p + size_t{i1} * 3;
    const float* c = p + size_t{i2} * 3;
    float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float n[3];
    // The product is not normalized before adding: its length is twice the triangle's area, so
    // large triangles weigh more at a shared vertex. For (0,0,0), (1,0,0), (0,1,0) it is (0, 0,
    // 1), pointing to the side from which the corners run counter-clockwise.
    cross3(e1, e2, n);
    for (uint32_t i : {i0, i1, i2})
      for (int k = 0; k < 3; ++k) nrm[size_t{i} * 3 + k] += n[k];
  }
  for (size_t v = 0; v < vertices; ++v) {
    float* n = nrm.data() + v * 3;
    float len = std::sqrt(dot3(n, n));
    if (len > 1e-12f) {
      n[0] /= len;
      n[1] /= len;
      n[2] /= len;
    } else {
      // Reached by a vertex that no triangle uses or whose face normals cancel out. It gets an
      // upward normal because the vertex shader cannot normalize a zero vector.
      n[1] = 1.0f;
    }
  }
  return nrm;
}

// Drops the mesh but keeps the GL objects and the camera, so a later set_mesh() shows its mesh
// from the same view.
void MeshGlPreview::clear() {
  ++picture_serial;
  has_mesh = false;
  index_count = 0;
  parts.clear();
  if (gl_ready && ebo != 0) {
    // The element buffer binding belongs to the bound vertex array, so the vertex array must be
    // bound first.
    glBindVertexArray(vao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, 0, nullptr, GL_STATIC_DRAW);
    glBindVertexArray(0);
  }
}

void MeshGlPreview::set_mesh(const MeshPreviewData& data) {
  if (!gl_ready) ensure_gl();
  if (!gl_ready) return;
  // Two or fewer floats do not make a vertex. Past this test vertex 0 exists, and the replacement
  // of bad indices below relies on that.
  if (!data.valid || data.indices.empty() || data.positions.size() <= 2) {
    clear();
    return;
  }
  // The division drops an incomplete vertex at the end, and the buffers get whole vertices only.
  const size_t vertices = data.positions.size() / 3;
  const size_t positions_bytes = vertices * 3 * sizeof(float);
  std::vector<float> computed_normals;
  // Normals are computed only when the given ones do not fit, so a matching set is uploaded
  // without a copy.
  if (data.normals.size() != data.positions.size()) computed_normals = mesh_vertex_normals(data);
  const float* normals = computed_normals.empty() ? data.normals.data() : computed_normals.data();

  index_count = static_cast<int>(data.indices.size());
  // bbox holds min and max side by side for each axis, so the centre takes pairs 0-1, 2-3 and 4-5.
  center[0] = 0.5f * (data.bbox[0] + data.bbox[1]);
  center[1] = 0.5f * (data.bbox[2] + data.bbox[3]);
  center[2] = 0.5f * (data.bbox[4] + data.bbox[5]);
  floor_y = data.bbox[2];
  // Must stay above zero: the clip planes, the zoom limits and the grid spacing are all multiples
  // of it.
  radius = data.radius > 1e-6f ? data.radius : 1.0f;

  parts.clear();
  bool any_missing = false;  // among the indices the parts draw
  // Works in 64 bits so that first + count cannot overflow an int.
  auto add_part = [&](const float rgba[4], int64_t first, int64_t count) {
    // A range reaching outside the index list is cut to it.
    int64_t begin = std::max<int64_t>(first, 0);
    // The end is measured from the uncut start. With 12 indices, a range starting at -3 with count
    // 9 becomes 0 to 6, and one starting at 9 with count 6 becomes 9 to 12. Ranges left empty are
    // dropped.
    int64_t end = std::min<int64_t>(first + count, index_count);
    if (end - begin < 1) return;
    PartDraw part;
    std::copy(rgba, rgba + 4, part.rgba);
    part.first_index = static_cast<int>(begin);
    part.index_count = static_cast<int>(end - begin);
    // The mean of the part's vertices becomes its centroid, which render() sorts by. A part with
    // no whole triangle, or no index that names a vertex, takes the mesh centre instead.
    double sum[3] = {0, 0, 0};
    size_t counted = 0;
    if (!sum_triangle_vertices(data, vertices, begin, end, sum, counted)) {
      any_missing = true;
      sum[0] = sum[1] = sum[2] = 0;
      counted = sum_named_triangle_vertices(data, vertices, begin, end, sum);
    }
    for (int c = 0; c < 3; ++c)
      part.centroid[c] = counted > 0 && part.index_count >= 3 ? static_cast<float>(sum[c] / counted) : center[c];
    parts.push_back(part);
  };
  // A mesh without parts is drawn as one white part that covers the whole index list.
  if (data.parts.empty()) {
    const float white[4] = {1, 1, 1, 1};
    add_part(white, 0, index_count);
  } else {
    for (const auto& p : data.parts)
      if (p.index_count >= 1) add_part(p.rgba, p.first_index, p.index_count);
  }

  // The parts draw exactly the indices looked at above. Where one names no
  // vertex, its triangle goes up as vertex 0 three times, so no draw reads
  // outside the buffers.
  const std::vector<uint32_t>* upload = &data.indices;
  std::vector<uint32_t> checked;
  if (any_missing) {
    checked = data.indices;
    // Replacing the triangle in place keeps the length of the list, so the parts' ranges still
    // fit. With 4 vertices, 0 1 2 2 3 9 becomes 0 1 2 0 0 0; three equal corners have no area and
    // draw nothing.
    for (size_t t = 0; t < checked.size(); t += 3) {
      const size_t end = std::min(t + 3, checked.size());
      bool bad = false;
      for (size_t k = t; k < end; ++k) bad = bad || checked[k] >= vertices;
      if (bad)
        std::fill(checked.begin() + static_cast<std::ptrdiff_t>(t), checked.begin() + static_cast<std::ptrdiff_t>(end),
                  0u);
    }
    upload = &checked;
  }
  // The vertex array records the attribute pointers and the element buffer bound below, so
  // render() has to bind only vao.
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_positions);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions_bytes), data.positions.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
  glEnableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_normals);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions_bytes), normals, GL_STATIC_DRAW);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(upload->size() * sizeof(uint32_t)), upload->data(),
               GL_STATIC_DRAW);
  // Unbound while ebo is still bound, so vao keeps its element buffer.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  ++picture_serial;

  has_mesh = true;
  // Only the first mesh places the camera; later ones keep the user's yaw, pitch and distance,
  // even if their size differs.
  if (!camera_initialized) {
    const float y_up[3] = {0, 1, 0};
    place_camera(0.6f, 0.45f, y_up);
  }
  // Comes after center, radius and floor_y are set, since the grid is laid out from them.
  upload_grid();
}

void MeshGlPreview::upload_grid() {
  if (!gl_ready) return;
  // The cell is a quarter of the radius and the grid reaches eight cells, so two radii, to each
  // side of the centre. For radius 4 the cells are 1 wide and the grid spans 16.
  const float a = radius > 1e-6f ? radius * 0.25f : 0.25f;
  const float d = 8 * a;
  const float cx = center[0], cz = center[2], y = floor_y;
  std::vector<float> v;
  v.reserve(17 * 4 * 3);
  for (int i = -8; i <= 8; ++i) {
    float t = static_cast<float>(i) * a;
    // Each step gives two lines of two points, one along x and one along z. The 17 steps make 68
    // vertices, which is what the reserve above is sized for.
    const float line[12] = {cx - d, y, cz + t, cx + d, y, cz + t, cx + t, y, cz - d, cx + t, y, cz + d};
    v.insert(v.end(), line, line + 12);
  }
  glBindVertexArray(grid_vao);
  glBindBuffer(GL_ARRAY_BUFFER, grid_vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
  glEnableVertexAttribArray(0);
  // The grid has no normal buffer; with the array off, attribute 1 takes the constant value set
  // next.
  g_ext.DisableVertexAttribArray(1);
  g_ext.VertexAttrib3f(1, 0.0f, 1.0f, 0.0f);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  grid_vertex_count = static_cast<int>(v.size() / 3);
  ++picture_serial;
}

// ---------------------------------------------------------------- frame

void MeshGlPreview::render(int width, int height) {
  // Returning here leaves picture_serial unchanged, which is how draw_imgui() learns that nothing
  // was rendered.
  if (!gl_ready || !glx()) return;
  GLint prev_fbo = 0;
  GLint prev_viewport[4] = {0, 0, 0, 0};
  // Read before ensure_fbo(), which leaves framebuffer 0 bound after making a new one.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev_fbo);
  glGetIntegerv(GL_VIEWPORT, prev_viewport);
  ensure_fbo(width, height);
  const GlExtra& e = g_ext;
  e.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, fbo_width, fbo_height);

  glEnable(GL_DEPTH_TEST);
  e.DepthFunc(GL_LESS);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Alpha has its own factors so that the picture stays opaque: over a cleared alpha of 1, a
  // source of 0.55 gives 0.55 + 1 * 0.45 = 1. With the colour factors it would drop, and the UI
  // behind would show through.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);  // the UI renderer may leave its clip rectangle on
  // glClear obeys the write masks, so both must be open before it.
  e.DepthMask(GL_TRUE);
  e.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.12f, 0.13f, 0.15f, 1.0f);
  if (e.ClearDepth) e.ClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  float eye[3], target[3], dir[3];
  camera_eye(eye);
  camera_target(target);
  orbit_direction(yaw, pitch, dir);
  float view[16], proj[16] = {}, mvp[16];
  mat4_look_at(view, eye, target, up);
  const float focal = 2.7395122f;  // 1 / tan(0.35)
  const float aspect = static_cast<float>(fbo_width) / static_cast<float>(fbo_height);
  // The zoom limits in handle_input(), 0.05 to 50 radii, keep the target between these planes.
  const float near_z = 0.01f * radius, far_z = 100.0f * radius;
  // The vertical angle is fixed, so a narrow picture shows less to the sides;
  // camera_distance_for() makes up for that by standing further back.
  proj[0] = focal / aspect;
  proj[5] = focal;
  proj[10] = (far_z + near_z) / (near_z - far_z);
  proj[11] = -1.0f;
  proj[14] = 2.0f * far_z * near_z / (near_z - far_z);
  mat4_mul(proj, view, mvp);

  glUseProgram(program);
  glUniformMatrix4fv(glGetUniformLocation(program, "u_mvp"), 1, GL_FALSE, mvp);
  // Four lights above the corners of the mesh, tied to its centre and size. They do not follow the
  // camera, so the shading changes as the view turns.
  const float lights[12] = {
      center[0] + 4 * radius, center[1] + 5 * radius, center[2] + 4 * radius,
      center[0] - 4 * radius, center[1] + 5 * radius, center[2] + 4 * radius,
      center[0] + 4 * radius, center[1] + 5 * radius, center[2] - 4 * radius,
      center[0] - 4 * radius, center[1] + 5 * radius, center[2] - 4 * radius,
  };
  e.Uniform3fv(glGetUniformLocation(program, "u_light_pos"), 4, lights);
  e.Uniform3fv(glGetUniformLocation(program, "u_eye"), 1, eye);
  const GLint loc_rgba = glGetUniformLocation(program, "u_rgba");
  const GLint loc_lit = glGetUniformLocation(program, "u_lit");

  // Drawn before the mesh so that translucent parts blend over the lines behind them.
  if (grid_vertex_count > 0) {
    const float grid_rgba[4] = {0.35f, 0.38f, 0.42f, 0.55f};
    e.Uniform1f(loc_lit, 0.0f);
    e.Uniform4fv(loc_rgba, 1, grid_rgba);
    glBindVertexArray(grid_vao);
    // The constant value is state of the context, not of the vertex array, so it is set again for
    // each draw.
    e.VertexAttrib3f(1, 0.0f, 1.0f, 0.0f);
    e.DrawArrays(GL_LINES, 0, grid_vertex_count);
  }

  if (has_mesh && index_count > 0) {
    e.Uniform1f(loc_lit, 1.0f);
    glBindVertexArray(vao);
    glEnable(GL_CULL_FACE);
    // Pushes the filled triangles slightly back so that the wire lines, drawn later without
    // offset, pass the depth test on them. It must stay the same for the pre-pass and the colour
    // pass, or their depths would no longer match.
    const bool offset = e.PolygonOffset != nullptr;
    if (offset) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      e.PolygonOffset(1.0f, 1.0f);
    }
    // With an element buffer bound, the last argument is a byte offset into it: a part starting at
    // index 6 passes 24.
    auto draw_part = [](const PartDraw& p) {
      glDrawElements(GL_TRIANGLES, p.index_count, GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(static_cast<uintptr_t>(p.first_index) * sizeof(uint32_t)));
    };
    // Pointers into parts, so sorting here leaves the stored order alone; parts must not change
    // while they are in use.
    std::vector<const PartDraw*> order;
    order.reserve(parts.size());
    for (const auto& p : parts)
      if (p.index_count > 0) order.push_back(&p);

    // Depth pre-pass: only the front-most surface of a pixel is blended below.
    e.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    e.DepthMask(GL_TRUE);
    e.DepthFunc(GL_LESS);
    for (const PartDraw* p : order) draw_part(*p);
    e.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // Distance from the eye along the view axis, as dir points from the target to the eye. With
    // the eye at 10 along dir, centroids at 2 and 7 give 8 and 3, so the larger key is the farther
    // part.
    auto key = [&](const PartDraw* p) {
      const float rel[3] = {eye[0] - p->centroid[0], eye[1] - p->centroid[1], eye[2] - p->centroid[2]};
      return dot3(rel, dir);
    };
    // Far parts come first; where surfaces of two parts share the same depth, the nearer part is
    // blended last.
    std::sort(order.begin(), order.end(), [&](const PartDraw* a, const PartDraw* b) { return key(a) > key(b); });
    e.DepthMask(GL_FALSE);
    // The pre-pass has already stored these very depths, so a strict comparison would reject the
    // surfaces to be coloured.
    e.DepthFunc(GL_LEQUAL);
    for (const PartDraw* p : order) {
      e.Uniform4fv(loc_rgba, 1, p->rgba);
      draw_part(*p);
    }
    if (offset) glDisable(GL_POLYGON_OFFSET_FILL);

    if (wireframe) {
      const float wire_rgba[4] = {0.2f, 0.2f, 0.2f, 0.85f};
      e.Uniform1f(loc_lit, 0.0f);
      e.Uniform4fv(loc_rgba, 1, wire_rgba);
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      e.DepthFunc(GL_LEQUAL);
      for (const PartDraw* p : order) draw_part(*p);
      // The polygon mode applies to the whole context, so fill mode must be back before others
      // draw.
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    e.DepthMask(GL_TRUE);
    e.DepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
  }

  glBindVertexArray(0);
  glUseProgram(0);
  // Puts back the framebuffer and viewport read at the start, so the caller's drawing goes on in
  // its own target.
  e.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(prev_fbo));
  glViewport(prev_viewport[0], prev_viewport[1], prev_viewport[2], prev_viewport[3]);
  // Marks a finished picture; draw_imgui() compares the serial before and after the call.
  ++picture_serial;
}

// ---------------------------------------------------------------- widget, camera and gizmo

namespace {

struct ProductAxis {
  float dir[3];
  const char* label;
  ImU32 color;
};

// Directions are in mesh coordinates, where y points up: the axis labelled Z is mesh +y and the
// one labelled Y is mesh -z. The three still form a right-handed set, as X cross Y gives Z.
const ProductAxis kProductAxes[3] = {
    {{1, 0, 0}, "X", IM_COL32(220, 70, 60, 255)},
    {{0, 0, -1}, "Y", IM_COL32(70, 200, 90, 255)},
    {{0, 1, 0}, "Z", IM_COL32(70, 130, 240, 255)},
};

}  // namespace

void MeshGlPreview::camera_target(float out[3]) const {
  for (int i = 0; i < 3; ++i) out[i] = center[i] + pan[i];
}

// Starts from the target and goes distance along the orbit direction, so panning moves eye and
// target together and keeps the viewing angle.
void MeshGlPreview::camera_eye(float out[3]) const {
  float dir[3];
  orbit_direction(yaw, pitch, dir);
  camera_target(out);
  for (int i = 0; i < 3; ++i) out[i] += distance * dir[i];
}

void MeshGlPreview::place_camera(float new_yaw, float new_pitch, const float new_up[3]) {
  yaw = new_yaw;
  pitch = new_pitch;
  for (int i = 0; i < 3; ++i) {
    pan[i] = 0;
    up[i] = new_up[i];
  }
  // Uses the aspect known so far, which may not be that of the next picture; the pending flag
  // makes draw_imgui() fit the distance again.
  distance = camera_distance_for(radius, view_aspect);
  camera_initialized = true;
  camera_fit_pending = true;
}

void MeshGlPreview::reset_camera() {
  const float y_up[3] = {0, 1, 0};
  place_camera(0.6f, 0.45f, y_up);
  upload_grid();
}

void MeshGlPreview::reset_camera_to_plane(MeshCamPlane plane) {
  const float y_up[3] = {0, 1, 0};
  const float minus_z[3] = {0, 0, -1};
  // Looks straight down, where +y would be parallel to the view direction; with -z as up, the axis
  // labelled Y points up on the screen. The other two views sit 0.26 radians, about 15 degrees,
  // above the horizon, so +y works there.
  if (plane == MeshCamXY) place_camera(0.0f, 1.5707964f, minus_z);
  else if (plane == MeshCamXZ) place_camera(0.0f, 0.26f, y_up);
  else place_camera(1.5707964f, 0.26f, y_up);
  upload_grid();
}

// The limit of 1.5 lies just under a quarter turn (1.5708), so the eye never reaches the pole,
// where the view direction and +y would be parallel.
void MeshGlPreview::restore_orbit_up() {
  up[0] = 0;
  up[1] = 1;
  up[2] = 0;
  pitch = std::clamp(pitch, -1.5f, 1.5f);
}

void MeshGlPreview::handle_input() {
  const ImGuiIO& io = ImGui::GetIO();
  // A double click resets the view and ends the handling, so movement in the same frame does not
  // disturb the new camera.
  if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    reset_camera();
    return;
  }
  const float dx = io.MouseDelta.x, dy = io.MouseDelta.y;
  const bool left = ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  const bool middle = ImGui::IsMouseDragging(ImGuiMouseButton_Middle);
  if (left && !io.KeyAlt) {
    // After the view from above, up is still -z; it must be +y again before yaw and pitch are
    // changed. A drag of 100 pixels then turns by 1 radian.
    restore_orbit_up();
    yaw += 0.01f * dx;
    pitch = std::clamp(pitch + 0.01f * dy, -1.5f, 1.5f);
  }
  if (middle || (left && io.KeyAlt)) {
    // Scales with the distance, so panning feels alike near and far: at distance 10 a pixel moves
    // the target by 0.015.
    const float step = 0.0015f * distance;
    float f[3], r[3], u[3];
    orbit_direction(yaw, pitch, f);
    // orbit_direction() points towards the eye, and the basis needs the forward direction, as in
    // view_basis().
    for (float& c : f) c = -c;
    cross3(f, up, r);
    normalize_if_long(r);
    cross3(r, f, u);
    for (int i = 0; i < 3; ++i) pan[i] -= step * (dx * r[i] + dy * u[i]);
  }
  if (io.MouseWheel != 0.0f) {
    // The exponential makes steps equal in ratio: one notch multiplies the distance by about
    // 0.887, and one notch back undoes it exactly, apart from rounding and the limits below.
    distance *= std::exp(-0.12f * io.MouseWheel);
    distance = std::min(std::max(distance, 0.05f * radius), 50.0f * radius);
  }
}

void MeshGlPreview::product_axes_screen(AxisScr out[3]) const {
  float eye[3], target[3], s[3], u[3], f[3];
  camera_eye(eye);
  camera_target(target);
  view_basis(eye, target, up, s, u, f);
  for (int a = 0; a < 3; ++a) {
    const float* d = kProductAxes[a].dir;
    out[a].x = dot3(s, d);
    // Negated because screen y grows downwards.
    out[a].y = -dot3(u, d);
    // Grows towards the viewer. Sorting it in ascending order puts the axis pointing farthest away
    // first, so nearer arrows are drawn over it.
    out[a].depth = -dot3(f, d);
    // Kept because sorting loses the position, and the colour and label are looked up by it.
    out[a].axis = a;
  }
  std::sort(out, out + 3, [](const AxisScr& a, const AxisScr& b) { return a.depth < b.depth; });
}

void MeshGlPreview::draw_product_axes_overlay(ImVec2 top_left, ImVec2 size) {
  AxisScr axes[3];
  product_axes_screen(axes);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 o(top_left.x + 52, top_left.y + size.y - 52);
  dl->AddCircleFilled(o, 4, IM_COL32(30, 32, 38, 220), 12);
  dl->AddCircle(o, 4, IM_COL32(120, 125, 140, 200), 12, 1.0f);
  for (const AxisScr& a : axes) {
    // The arrow shows direction only: it is brought to 40 pixels however much the axis is
    // foreshortened, and one with almost no length on screen has no usable direction.
    const float len = std::sqrt(a.x * a.x + a.y * a.y);
    if (len < 1e-4f) continue;  // seen end-on
    const ImVec2 d(a.x / len, a.y / len);
    const ImVec2 end(o.x + 40 * d.x, o.y + 40 * d.y);
    const ImVec2 base(end.x - 9 * d.x, end.y - 9 * d.y);
    const ImVec2 perp(-d.y, d.x);
    const ImU32 col = kProductAxes[a.axis].color;
    dl->AddLine(o, end, col, 2.2f);
    dl->AddTriangleFilled(end, ImVec2(base.x + 5 * perp.x, base.y + 5 * perp.y),
                          ImVec2(base.x - 5 * perp.x, base.y - 5 * perp.y), col);
    dl->AddText(ImVec2(end.x + 10 * d.x - 4, end.y + 10 * d.y - 7), col, kProductAxes[a.axis].label);
  }
}

// Holds what decides the picture, and draw_imgui() renders again when it differs. A new setting
// that changes the picture must be added here, or the old picture stays on screen. Null toggles
// count as off.
MeshGlPreview::PictureInputs MeshGlPreview::picture_inputs(int width, int height, const bool* show_legend,
                                                          const bool* show_axes) const {
  PictureInputs in;
  in.width = width;
  in.height = height;
  in.view = {yaw,      pitch,     distance,  pan[0],    pan[1], pan[2], up[0], up[1],
             up[2],    center[0], center[1], center[2], floor_y, radius, view_aspect};
  in.flags = {wireframe, show_legend && *show_legend, show_axes && *show_axes, hovered_};
  // Stands for what is not compared by value, such as the uploaded mesh and the GL objects.
  in.serial = picture_serial;
  return in;
}

void MeshGlPreview::draw_imgui(const char* id, ImVec2 size, bool* show_legend, bool* show_axes,
                               void (*menu_cb)(void*), void* cb_data) {
  if (!gl_ready) ensure_gl();
  if (!gl_ready || !has_mesh) return;
  // Keeps the aspect finite and gives ImGui a button of nonzero size.
  size.x = std::max(size.x, 1.0f);
  size.y = std::max(size.y, 1.0f);
  view_aspect = size.x / size.y;
  if (camera_fit_pending) {
    // Placed before a picture of this shape was drawn: fit the picture.
    distance = camera_distance_for(radius, view_aspect);
    camera_fit_pending = false;
  }
  // Rendering a large mesh costs far more than the frame around it: the last
  // picture is shown again while nothing it was drawn from has changed.
  const PictureInputs inputs = picture_inputs(static_cast<int>(size.x), static_cast<int>(size.y), show_legend, show_axes);
  if (!shown_valid_ || fbo == 0 || !(inputs == shown_)) {
    render(inputs.width, inputs.height);
    shown_ = inputs;
    // render() raises the serial, so the new value is stored; with the old one the next frame
    // would never match. If the serial goes from 7 to 8, 8 is kept and the picture is valid; if it
    // stays at 7, the next frame tries again.
    shown_.serial = picture_serial;
    shown_valid_ = inputs.serial != picture_serial;  // false when nothing was rendered
  }

  // The item names below are fixed, so the id is what keeps two previews in one window apart.
  ImGui::PushID(id);
  // A button under the picture takes the mouse, so a drag turns the camera
  // instead of moving the window.
  ImGui::InvisibleButton("##image", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  ImGui::SetItemUsingMouseWheel();  // the wheel zooms; the window does not scroll
  const ImVec2 rmin = ImGui::GetItemRectMin();
  const ImVec2 rmax = ImGui::GetItemRectMax();
  // GL stores the bottom row first while ImGui draws from the top, hence the swapped v
  // coordinates.
  ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(color_tex)), rmin, rmax,
                                       ImVec2(0, 1), ImVec2(1, 0));
  // Becomes part of the next frame's picture_inputs(), so entering or leaving the picture renders
  // it once more.
  hovered_ = ImGui::IsItemHovered();
  // Runs after the picture was rendered, so a camera change reaches the mesh in the next frame.
  if (hovered_) handle_input();
  if (show_axes && *show_axes) draw_product_axes_overlay(rmin, ImVec2(rmax.x - rmin.x, rmax.y - rmin.y));
  // Belongs to the last item submitted, the invisible button, so no other item may be placed
  // between the two.
  if (ImGui::BeginPopupContextItem("##mesh_ctx")) {
    if (show_legend) ImGui::MenuItem("材料图例", nullptr, show_legend);
    if (show_axes) ImGui::MenuItem("坐标轴", nullptr, show_axes);
    ImGui::MenuItem("三角网线", nullptr, &wireframe);
    if (ImGui::MenuItem("复位到 xy 面")) reset_camera_to_plane(MeshCamXY);
    if (ImGui::MenuItem("复位到 xz 面")) reset_camera_to_plane(MeshCamXZ);
    if (ImGui::MenuItem("复位到 yz 面")) reset_camera_to_plane(MeshCamYZ);
    // Called inside the open popup, so the caller can add its own entries; cb_data is handed on
    // untouched.
    if (menu_cb) {
      ImGui::Separator();
      menu_cb(cb_data);
    }
    ImGui::EndPopup();
  }
  // Pairs with PushID above; the early returns all come before that call, so the id stack stays
  // balanced.
  ImGui::PopID();
}

}  // namespace lumra_gui
