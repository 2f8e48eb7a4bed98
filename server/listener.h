// Accepts connections and starts a Session for each.
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "operations.h"

namespace lumra_server {

class Listener {
 public:
  // Binds and listens at once; throws boost::system::system_error on failure.
  Listener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
           Operations& operations);
  unsigned short port() const;
  void start();

 private:
  void accept_next();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  Operations& operations_;
};

}  // namespace lumra_server
