// One client connection: read a frame, answer it, then read the next, so
// every request gets exactly one response, in order.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "operations.h"

namespace lumra_server {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, Operations& operations);
  // Starts the read/answer loop; the session lives as long as its pending operation.
  void start();

 private:
  void read_next();
  void answer();
  void close();

  boost::asio::ip::tcp::socket socket_;
  Operations& operations_;
  std::string frame_;
};

}  // namespace lumra_server
