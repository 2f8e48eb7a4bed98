// The text of a tree_flat reply read into tag groups and leaves; a file of
// its own, so that the fuzz target reads it without the rest of the program.
#include <string>
#include <vector>

#include "tree_flat.h"

namespace lumra_gui {

std::vector<TagGroup> parse_tree_flat(const std::string& text) {
  std::vector<TagGroup> tree;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);  // a '\r' stays in the line
    pos = nl + 1;
    if (line.size() < 2 || line[1] != '\t') continue;
    if (line[0] == 'G') {
      tree.push_back(TagGroup{line.substr(2), {}});
    } else if (line[0] == 'L' && !tree.empty() && line.size() > 2) {
      const size_t tab = line.find('\t', 2);
      if (tab == std::string::npos) continue;
      tree.back().leaves.push_back(TreeLeaf{line.substr(2, tab - 2), line.substr(tab + 1)});
    }
  }
  return tree;
}

}  // namespace lumra_gui
