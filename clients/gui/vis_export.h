// Export of what a visualisation editor shows: n/k CSV, coating cross-section
// and stack CSV, binary STL of a mesh in the product frame, RGBA PNG of a
// permittivity raster, and plain text (the document payload).
//
// Every writer returns true on success and leaves err untouched; on failure it
// returns false, replaces err with a short English text and leaves the target
// as it was: the bytes go to a new file beside the target (a link followed to
// its file), renamed over it, its mode kept, only once all are written. Where
// the directory takes no new file the target cannot be opened (its writer's
// open-failure text) and is not touched; a device or pipe is written in place.
#pragma once

#include <string>

#include "vis_editor.h"

namespace lumra_gui {

// True when the editor's current data can be written by write_vis_export.
bool vis_exportable(const VisEditor& ed);

// A file-name-safe base name: control bytes and \"*/:<>?\\| become '_',
// trailing blanks and dots are dropped, an empty result becomes "export".
std::string sanitize_export_basename(const std::string& name);

// sanitize_export_basename(base) followed by the suffix of the editor's format
// ("_nk.csv", ".stl", "_eps.png", "_xz.csv", "_stack.csv", "_viz.bin").
std::string suggested_viz_filename(const VisEditor& ed, const std::string& base);

// Writes the editor's data to path in the editor's format.
bool write_vis_export(const VisEditor& ed, const std::string& path, std::string& err);

// Writes content to path byte for byte.
bool write_text_file(const std::string& path, const std::string& content, std::string& err);

}  // namespace lumra_gui
