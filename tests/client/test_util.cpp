/*
 * Turns bytes to hex text and back, joins a piecewise encoding into one string, and connects two
 * sockets within one process.
 */
#include "test_util.h"

#include <cctype>
#include <stdexcept>

namespace lumra_test {

std::string unhex(const std::string& text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument(text);
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    // high keeps the first digit of a pair, -1 when none waits; blanks do not reset it, so "0 8"
    // also gives one byte.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument(text);
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

SocketPair::SocketPair() {
  using boost::asio::ip::tcp;
  // Port 0 lets the system choose a free one. The listening queue completes the connect before
  // accept runs, so one thread is enough.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  a.connect(acceptor.local_endpoint());
  acceptor.accept(b);
}

std::string joined(const lumra::EncodedPieces& pieces) {
  std::string out;
  std::size_t done = 0;
  // Offsets count in bytes alone and must ascend: "abcd" with X at 1 and Y at 3 gives "aXbcYd".
  for (const auto& [offset, text] : pieces.texts) {
    out.append(pieces.bytes, done, offset - done);
    out.append(text);
    done = offset;
  }
  return out.append(pieces.bytes, done, std::string::npos);
}

}  // namespace lumra_test
