// The tree text of a tree_flat reply on arbitrary bytes: tags, keys and
// labels are database content. Every group and leaf must come from a line of
// its own kind, whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tree_flat.h"

using namespace lumra_gui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<TagGroup> tree = parse_tree_flat(text);
  std::size_t groups = 0, leaves = 0;
  bool any_group = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.size() < 2 || line[1] != '\t') continue;
    if (line[0] == 'G') {
      ++groups;
      any_group = true;
    } else if (line[0] == 'L' && any_group && line.find('\t', 2) != std::string::npos) {
      ++leaves;
    }
  }
  if (tree.size() != groups) std::abort();
  std::size_t seen = 0;
  for (const TagGroup& g : tree) {
    if (g.tag.find('\n') != std::string::npos || text.find("G\t" + g.tag) == std::string::npos)
      std::abort();
    for (const TreeLeaf& l : g.leaves) {
      if (l.key.find_first_of("\t\n") != std::string::npos) std::abort();
      if (l.label.find('\n') != std::string::npos) std::abort();
      if (text.find("L\t" + l.key + "\t" + l.label) == std::string::npos) std::abort();
      ++seen;
    }
  }
  if (seen != leaves) std::abort();
  return 0;
}
