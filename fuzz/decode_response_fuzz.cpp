// decode_response on arbitrary bytes: no crash, whatever decodes re-encodes to
// bytes that decode to the same record, and decode_response_taking agrees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  lumra::Response response;
  const bool decoded = lumra::decode_response(bytes, response);
  std::string given = bytes;
  lumra::Response taking;
  if (lumra::decode_response_taking(given, taking) != decoded) std::abort();
  if (!decoded) return 0;
  const std::string once = lumra::encode_response(response);
  if (lumra::encode_response(taking) != once) std::abort();
  if (!given.empty() && given != bytes) std::abort();
  lumra::Response again;
  if (!lumra::decode_response(once, again)) std::abort();
  if (lumra::encode_response(again) != once) std::abort();
  return 0;
}
