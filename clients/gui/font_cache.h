// The built font atlas kept in the user's cache folder, so that a start loads
// the baked glyphs instead of rasterising the whole CJK range again.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumra_gui {

// "$XDG_CACHE_HOME/lumra" (an absolute XDG_CACHE_HOME only), else
// "$HOME/.cache/lumra"; empty when there is no home either.
std::string font_cache_dir();

// The file in dir that holds the atlas.
std::string font_cache_file(const std::string& dir);

// The hash a cache file keeps of its payload (the bytes after the 40-byte
// header, the texture of texture_bytes at their end).
std::uint64_t font_cache_payload_hash(const unsigned char* payload, std::size_t size, std::size_t texture_bytes);

// Builds atlas (fonts added, not built yet). A cache file in dir made from the
// same font bytes, sizes, ranges, settings and library version is loaded
// instead of baking. It is read only when dir and the file are the user's and
// writable by nobody else and the file is a regular one no larger than the
// atlas the fonts can bake; anything else in its place (short, damaged, out of
// the fonts' range, other key or version) is ignored, the atlas is baked and
// the file written anew (mode 0600, folder 0700) when dir is the user's.
// Temporary files of the cache that a start ended while writing are removed.
// No failure of the cache leaves this function: it bakes as without one.
// An empty dir bakes without a cache. False when baking fails.
bool build_font_atlas(ImFontAtlas* atlas, const std::string& dir);

}  // namespace lumra_gui
