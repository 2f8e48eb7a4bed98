// decode_response on arbitrary bytes: no crash, and whatever decodes
// re-encodes to bytes that decode to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  lumra::Response response;
  if (!lumra::decode_response(bytes, response)) return 0;
  const std::string once = lumra::encode_response(response);
  lumra::Response again;
  if (!lumra::decode_response(once, again)) std::abort();
  if (lumra::encode_response(again) != once) std::abort();
  return 0;
}
