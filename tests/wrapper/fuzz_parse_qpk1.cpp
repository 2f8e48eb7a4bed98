// libFuzzer target: the QPK1 reader on arbitrary bytes; a parsed archive must
// write back and read again to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string blob(reinterpret_cast<const char*>(data), size);
  lumra::ArchiveEntries entries;
  std::string err;
  if (!lumra::parse_qpk1(blob, entries, err)) {
    if (err.empty()) std::abort();
    return 0;
  }
  for (const auto& e : entries)
    if (!lumra::runtime_rel_path_ok(e.first)) std::abort();
  std::string again;
  if (!lumra::build_qpk1(entries, again, err)) std::abort();
  lumra::ArchiveEntries back;
  if (!lumra::parse_qpk1(again, back, err) || back != entries) std::abort();
  return 0;
}
