#include "session.h"

#include <memory>

namespace lumra_server {

namespace {

constexpr std::size_t kKeptFrameBytes = 64u << 10;

}  // namespace

Session::Session(boost::asio::ip::tcp::socket socket, Operations& operations)
    : socket_(std::move(socket)), operations_(operations) {}

void Session::start() { read_next(); }

void Session::read_next() {
  auto self = shared_from_this();
  // Any read failure ends this connection only: end of stream, a reset, or a
  // header over the frame limit (after which the stream position is lost).
  lumra::async_read_frame(socket_, frame_, [self](const boost::system::error_code& ec) {
    if (ec) return self->close();
    self->answer();
  });
}

void Session::answer() {
  lumra::Request request;
  // A large request's buffer becomes its payload's text; a small one is kept for the next.
  const bool decoded = frame_.size() > kKeptFrameBytes
                           ? lumra::decode_request_taking(frame_, request)
                           : lumra::decode_request(frame_, request);
  if (frame_.capacity() > kKeptFrameBytes) std::string().swap(frame_);
  auto response = std::make_shared<lumra::Response>(
      decoded ? operations_.handle(std::move(request)) : Operations::undecodable());
  // Long texts (payloads) go out from the answer itself, not from a copy in its encoding.
  lumra::EncodedPieces pieces = lumra::encode_response_pieces(*response);
  if (pieces.size() > lumra::kMaxFrameBytes) {
    // The client is waiting for one answer; an answer too big for a frame
    // becomes an error answer instead of no answer at all.
    *response = Operations::too_large();
    pieces = lumra::encode_response_pieces(*response);
  }
  auto self = shared_from_this();
  lumra::async_write_frame(socket_, std::move(pieces), response,
                           [self](const boost::system::error_code& ec) {
                             if (ec) return self->close();
                             self->read_next();
                           });
}

void Session::close() {
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace lumra_server
