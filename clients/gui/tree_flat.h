// The trees of the tree windows: tag groups of leaves, read from a tree_flat reply.
#pragma once

#include <string>
#include <vector>

namespace lumra_gui {

struct TreeLeaf {
  std::string key;
  std::string label;
};

struct TagGroup {
  std::string tag;
  std::vector<TreeLeaf> leaves;
};

// The tree of a tree_flat reply: "G\t<tag>" opens a group, "L\t<key>\t<label>"
// adds a leaf to the group opened last; every other line is skipped.
std::vector<TagGroup> parse_tree_flat(const std::string& text);

}  // namespace lumra_gui
