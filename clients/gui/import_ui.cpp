// The sample-table import into a material.
#include "app.h"
#include "i18n.h"

namespace lumra_gui {

void App::warn_not_available(const std::string& what) {
  push_status(MsgWarning, tr("warn.not_available", "action", what));
}

// The import dialog is not built yet: the request is answered with a warning.
void App::open_curve_import(const char*) { warn_not_available("从文件导入"); }

}  // namespace lumra_gui
