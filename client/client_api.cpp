// lumra::Client: blocking request/response exchanges over one TCP connection.
#include "client_api.h"

#include <exception>
#include <new>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "frame.h"

namespace lumra {

// The io_context is never run: it only backs the socket and the resolver,
// both used in blocking mode.
struct Client::Impl {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  bool connected = false;
  // Response frames are read into this one buffer, so that a loop of calls
  // (runtime chunks) does not take fresh memory for every answer.
  std::string frame;
};

namespace {

// A buffer above this size is released after its call instead of kept.
constexpr std::size_t kKeptFrameBytes = 4u << 20;

}  // namespace

namespace {

// The answer to an exchange the client could not complete itself.
Response failure(const std::string& text, std::string& err) {
  err = text;
  Response r;
  r.error_code = ErrorCode::INTERNAL;
  r.message = text;
  return r;
}

std::string request_too_large_text(std::size_t size) {
  return "request too large for one frame: " + std::to_string(size) + " bytes, at most " +
         std::to_string(kMaxFrameBytes) + " bytes";
}

Request make_request(Op op, const std::string& key = std::string()) {
  Request r;
  r.op = op;
  r.key = key;
  return r;
}

// EDIT and RENAME: tags and comment travel only when flagged present.
Request make_update(Op op, const std::string& key, const std::string& payload_json,
                    const std::vector<std::string>& tags, const std::string& comment,
                    bool set_tags, bool set_comment) {
  Request r = make_request(op, key);
  r.payload_json = payload_json;
  if (set_tags) {
    r.tags = tags;
    r.u32_param |= kTagsGiven;
  }
  if (set_comment) {
    r.comment = comment;
    r.u32_param |= kCommentGiven;
  }
  return r;
}

}  // namespace

Client::Client() = default;

Client::~Client() { close(); }

bool Client::connect(const std::string& host, unsigned short port, std::string& err) {
  close();
  impl_ = std::make_unique<Impl>();

  boost::system::error_code ec;
  boost::asio::ip::tcp::resolver resolver(impl_->io);
  const auto endpoints =
      resolver.resolve(host, std::to_string(port), boost::asio::ip::resolver_base::flags(), ec);
  if (ec) {
    err = system_error_utf8(ec);
    close();
    return false;
  }

  boost::system::error_code last = boost::asio::error::not_found;  // no endpoint at all
  bool done = false;
  for (const auto& entry : endpoints) {
    boost::system::error_code ignored;
    if (impl_->socket.is_open()) impl_->socket.close(ignored);
    const auto endpoint = entry.endpoint();
    impl_->socket.open(endpoint.protocol(), last);
    if (last) continue;
    impl_->socket.connect(endpoint, last);
    if (!last) {
      done = true;
      break;
    }
  }
  if (!done) {
    err = system_error_utf8(last);
    close();
    return false;
  }
  impl_->connected = true;
  return true;
}

void Client::close() {
  if (!impl_) return;
  if (impl_->connected) {
    boost::system::error_code ignored;
    impl_->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    impl_->socket.close(ignored);
  }
  impl_.reset();
}

// After any failure the stream position is lost: the connection is dropped
// without a shutdown.
Response Client::drop(const std::string& text, std::string& err) {
  impl_->connected = false;
  close();
  return failure(text, err);
}

Response Client::call(const Request& request, std::string& err) {
  return call([&] { return encode_request_pieces(request, request.payload_json); }, err);
}

Response Client::call(const std::function<EncodedPieces()>& encode, std::string& err) {
  if (!impl_ || !impl_->connected) return failure("not connected", err);
  // An allocation that fails (an answer's buffer, its decoded texts) leaves the
  // answer partly unread: the next call would take its middle for a header.
  try {
    return exchange(encode, err);
  } catch (const std::bad_alloc&) {
    return drop("out of memory", err);
  } catch (const std::exception& e) {
    return drop(e.what(), err);
  }
}

Response Client::exchange(const std::function<EncodedPieces()>& encode, std::string& err) {
  // A request over one frame is refused before anything is sent: the stream is
  // still in step, so the connection stays.
  // Long texts go out from where they lie, not from a copy in the encoding.
  const EncodedPieces out = encode();
  if (out.size() > kMaxFrameBytes) return failure(request_too_large_text(out.size()), err);

  boost::system::error_code ec;
  if (!write_frame(impl_->socket, out, ec)) return drop(system_error_utf8(ec), err);
  std::string& frame = impl_->frame;
  if (!read_frame(impl_->socket, frame, ec)) return drop(system_error_utf8(ec), err);
  Response response;
  // A large answer's buffer becomes its payload's text rather than being copied.
  const bool decoded = frame.size() > kKeptFrameBytes ? decode_response_taking(frame, response)
                                                      : decode_response(frame, response);
  if (frame.capacity() > kKeptFrameBytes) std::string().swap(frame);
  if (!decoded) return drop("decode response failed", err);
  return response;
}

Response Client::get(const std::string& key, std::string& err) {
  return call(make_request(Op::GET, key), err);
}

Response Client::del(const std::string& key, std::string& err) {
  return call(make_request(Op::DELETE, key), err);
}

Response Client::get_closure(const std::string& key, std::string& err) {
  return call(make_request(Op::GET_CLOSURE, key), err);
}

Response Client::access(std::string& err) { return call(make_request(Op::ACCESS), err); }

Response Client::runtime_manifest(const std::string& key, std::string& err) {
  return call(make_request(Op::RUNTIME_MANIFEST, key), err);
}

Response Client::runtime_chunk(const std::string& key, unsigned int index, std::string& err) {
  Request r = make_request(Op::RUNTIME_CHUNK, key);
  r.u32_param = index;
  return call(r, err);
}

Response Client::put(ObjectKind kind, const std::vector<std::string>& tags,
                     std::string_view payload_json, const std::string& comment,
                     const std::string& provenance_json, std::string& err) {
  Request r = make_request(Op::PUT);
  r.kind = kind;
  r.tags = tags;
  r.comment = comment;
  r.provenance_json = provenance_json;
  return call([&] { return encode_request_pieces(r, payload_json); }, err);
}

Response Client::batch_delete(const std::vector<std::string>& keys, std::string& err) {
  Request r = make_request(Op::BATCH_DELETE);
  r.keys = keys;
  return call(r, err);
}

Response Client::list(ObjectKind kind, const std::vector<std::string>& tags, std::string& err) {
  Request r = make_request(Op::LIST);
  r.kind = kind;
  r.tags = tags;
  return call(r, err);
}

Response Client::edit(const std::string& key, std::string_view payload_json,
                      const std::vector<std::string>& tags, const std::string& comment,
                      bool set_tags, bool set_comment, std::string& err) {
  const Request r = make_update(Op::EDIT, key, "", tags, comment, set_tags, set_comment);
  return call([&] { return encode_request_pieces(r, payload_json); }, err);
}

Response Client::fork(const std::string& from_key, const std::vector<std::string>& tags,
                      const std::string& payload_json, const std::string& comment,
                      const std::string& provenance_json, std::string& err) {
  Request r = make_request(Op::FORK, from_key);
  r.tags = tags;
  r.payload_json = payload_json;
  r.comment = comment;
  r.provenance_json = provenance_json;
  return call(r, err);
}

Response Client::rename(const std::string& from_key, const std::string& payload_json,
                        const std::vector<std::string>& tags, const std::string& comment,
                        bool set_tags, bool set_comment, std::string& err) {
  return call(make_update(Op::RENAME, from_key, payload_json, tags, comment, set_tags, set_comment),
              err);
}

Response Client::batch_put(const std::vector<BatchPutItem>& items, std::string& err) {
  const Request r = make_request(Op::BATCH_PUT);
  return call([&] { return encode_request_pieces(r, items); }, err);
}

Response Client::batch_put(const std::vector<BatchPutItemView>& items, std::string& err) {
  const Request r = make_request(Op::BATCH_PUT);
  return call([&] { return encode_request_pieces(r, items); }, err);
}

Response Client::batch_force_put(const std::vector<BatchPutItem>& items, std::string& err) {
  const Request r = make_request(Op::BATCH_FORCE_PUT);
  return call([&] { return encode_request_pieces(r, items); }, err);
}

Response Client::batch_force_put(const std::vector<BatchPutItemView>& items, std::string& err) {
  const Request r = make_request(Op::BATCH_FORCE_PUT);
  return call([&] { return encode_request_pieces(r, items); }, err);
}

}  // namespace lumra
