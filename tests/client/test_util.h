// Helpers shared by the client library tests.
#pragma once

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "pb_wire.h"

namespace lumra_test {

// "08 02 1A" -> the three bytes; blanks are ignored.
std::string unhex(const std::string& text);
// The bytes as upper-case hex pairs separated by blanks.
std::string hex(const std::string& bytes);
// An encoding in pieces as one text: bytes with each text put in at its offset.
std::string joined(const lumra::EncodedPieces& pieces);

// Two ends of one connected loopback TCP connection, both blocking.
struct SocketPair {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket a{io};
  boost::asio::ip::tcp::socket b{io};
  SocketPair();
};

}  // namespace lumra_test
