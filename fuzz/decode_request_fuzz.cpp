// decode_request on arbitrary bytes: no crash, and whatever decodes
// re-encodes to bytes that decode to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  lumra::Request request;
  if (!lumra::decode_request(bytes, request)) return 0;
  const std::string once = lumra::encode_request(request);
  lumra::Request again;
  if (!lumra::decode_request(once, again)) std::abort();
  if (lumra::encode_request(again) != once) std::abort();
  return 0;
}
