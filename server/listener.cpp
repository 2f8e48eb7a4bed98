/*
 * Keeps one accept pending on the acceptor and hands each new socket to a Session that shares the
 * Operations. The constructor already listens, so port() works before start(). The handlers hold a
 * plain pointer to the Listener, which must therefore outlive any run of the io_context.
 */
#include "listener.h"

#include <chrono>

#include "session.h"

namespace lumra_server {

Listener::Listener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
                   Operations& operations)
    : acceptor_(io, endpoint, /*reuse_address=*/true), pause_(io), operations_(operations) {}

unsigned short Listener::port() const { return acceptor_.local_endpoint().port(); }

void Listener::start() { accept_next(); }

void Listener::accept_next() {
  acceptor_.async_accept([this](const boost::system::error_code& ec,
                                boost::asio::ip::tcp::socket socket) {
    // A cancelled accept ends the chain, since nothing queues another.
    if (ec == boost::asio::error::operation_aborted) return;
    if (!ec) {
      std::make_shared<Session>(std::move(socket), operations_)->start();
      return accept_next();
    }
    // Out of descriptors and the like: wait a moment instead of spinning.
    pause_.expires_after(std::chrono::milliseconds(100));
    pause_.async_wait([this](const boost::system::error_code& wait_ec) {
      if (!wait_ec) accept_next();
    });
  });
}

}  // namespace lumra_server
