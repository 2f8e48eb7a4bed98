// Property windows of materials, geometries and films.
#include "app.h"

namespace lumra_gui {

// The property window shows the open document of its kind; without one
// there is nothing to show yet, and the field editors come with their forms.
void App::draw_props(int k) {
  if (k < 0 || k > 2) return;
  if (!show_props_panel || !shells[k].props_open || !shells[k].has_object) return;
}

}  // namespace lumra_gui
