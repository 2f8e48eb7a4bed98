// Visualisation editor windows.
#include "app.h"
#include "mesh_gl.h"

namespace lumra_gui {

void App::draw_vis_editors() {
  // The editor windows themselves come with the plotting layer; here the
  // per-frame duties that hold with or without them.
  for (auto it = mesh_previews.begin(); it != mesh_previews.end();) {
    if (!find_editor(it->first)) it = mesh_previews.erase(it);
    else ++it;
  }
  editor_dock_always = false;
}

}  // namespace lumra_gui
