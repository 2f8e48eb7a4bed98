// libFuzzer target: the runtime manifest check on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The JSON library itself, built with the fuzzer's instrumentation.
#include <boost/json/src.hpp>

namespace lumra {
bool parse_runtime_manifest_json(const std::string& text, std::string& platform,
                                 std::string& version, std::string& sha256, std::int64_t& size,
                                 std::string& err);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string platform, version, sha256, err;
  std::int64_t bytes = 0;
  if (lumra::parse_runtime_manifest_json(text, platform, version, sha256, bytes, err)) {
    if (!err.empty() || bytes < 0 || sha256.size() != 64) std::abort();
  } else if (err.empty()) {
    std::abort();
  }
  return 0;
}
