// Length-prefixed frames over a TCP socket, blocking and asynchronous.
#include "frame.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace lumra {

namespace {

using Header = std::array<unsigned char, 4>;

// The length goes out most significant byte first: 300 becomes 00 00 01 2C. The cast drops
// anything above 32 bits, so callers compare the size with kMaxFrameBytes first.
Header encode_header(std::size_t size) {
  const auto n = static_cast<std::uint32_t>(size);
  return Header{static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}

// Each byte is widened to 32 unsigned bits before its shift; a plain unsigned char would promote
// to int, and a first byte of 0x80 or more would shift into the sign bit. The result is whatever
// the peer sent, so callers check it against the limit before using it.
std::uint32_t decode_header(const Header& h) {
  return (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) |
         std::uint32_t{h[3]};
}

// Header and payload leave in one gather write: written separately, the
// payload waits behind the header for the peer's delayed acknowledgement
// (Nagle's algorithm), which costs tens of milliseconds per frame.
std::array<boost::asio::const_buffer, 2> frame_buffers(const Header& header,
                                                       const std::string& payload) {
  // The buffers only point at header and payload, so both must stay in place until the write has
  // finished.
  return {boost::asio::buffer(header), boost::asio::buffer(payload)};
}

// The buffers of payload's pieces, in their order.
void append_piece_buffers(std::vector<boost::asio::const_buffer>& buffers,
                          const EncodedPieces& payload) {
  // An offset is the position in bytes before which its text belongs. With 10 bytes and texts A
  // and B both at offset 4, the order is bytes 0 to 3, A, an empty buffer, B, bytes 4 to 9.
  // Offsets must not decrease, or offset - done would wrap around.
  const std::string& bytes = payload.bytes;
  std::size_t done = 0;
  for (const auto& [offset, text] : payload.texts) {
    buffers.push_back(boost::asio::buffer(bytes.data() + done, offset - done));
    buffers.push_back(boost::asio::buffer(text.data(), text.size()));
    done = offset;
  }
  // The rest behind the last text, or the whole of bytes when there are no texts.
  buffers.push_back(boost::asio::buffer(bytes.data() + done, bytes.size() - done));
}

// Lives on the heap, shared with the completion handler, because the buffers point into header and
// payload after async_write_frame has returned.
struct WriteState {
  Header header{};
  std::string payload;
  FrameCallback callback;
};

// As WriteState, but the buffers also point into memory that payload does not own; keep holds that
// memory for as long as the state lives.
struct PiecesState {
  Header header{};
  EncodedPieces payload;
  std::shared_ptr<const void> keep;
  std::vector<boost::asio::const_buffer> buffers;
  FrameCallback callback;
};

// out belongs to the caller; only the header and the callback are held here across the two reads.
struct ReadState {
  Header header{};
  std::string* out = nullptr;
  FrameCallback callback;
};

}  // namespace

bool write_frame(boost::asio::ip::tcp::socket& socket, const std::string& payload,
                 boost::system::error_code& ec) {
  if (payload.size() > kMaxFrameBytes) {
    ec = boost::asio::error::message_size;
    return false;
  }
  const Header header = encode_header(payload.size());
  boost::asio::write(socket, frame_buffers(header, payload), ec);
  return !ec;
}

bool write_frame(boost::asio::ip::tcp::socket& socket, const EncodedPieces& payload,
                 boost::system::error_code& ec) {
  // The header must announce exactly the total of the buffers gathered below, since the receiver
  // finds the start of the next frame by it.
  const std::size_t size = payload.size();
  if (size > kMaxFrameBytes) {
    ec = boost::asio::error::message_size;
    return false;
  }
  const Header header = encode_header(size);
  std::vector<boost::asio::const_buffer> buffers;
  buffers.push_back(boost::asio::buffer(header));
  append_piece_buffers(buffers, payload);
  boost::asio::write(socket, buffers, ec);
  return !ec;
}

bool read_frame(boost::asio::ip::tcp::socket& socket, std::string& out,
                boost::system::error_code& ec) {
  Header header{};
  boost::asio::read(socket, boost::asio::buffer(header), ec);
  if (ec) return false;
  const std::uint32_t size = decode_header(header);
  // Checked before out is resized, so a peer's length cannot demand more than the limit. The
  // payload stays unread in the stream, so no further frame can be read from this connection.
  if (size > kMaxFrameBytes) {
    ec = boost::asio::error::message_size;
    return false;
  }
  out.assign(size, '\0');
  // An empty payload is a valid frame; ec is already clear from the header read.
  if (size == 0) return true;
  boost::asio::read(socket, boost::asio::buffer(&out[0], out.size()), ec);
  return !ec;
}

void async_write_frame(boost::asio::ip::tcp::socket& socket, std::string payload,
                       FrameCallback callback) {
  if (payload.size() > kMaxFrameBytes) {
    callback(boost::asio::error::message_size);
    return;
  }
  auto state = std::make_shared<WriteState>();
  state->header = encode_header(payload.size());
  // Moved before the buffers are taken: a short string may keep its characters inside the object,
  // so pointers taken earlier would not follow the move.
  state->payload = std::move(payload);
  state->callback = std::move(callback);
  // async_write may take several partial writes, so the caller must start no other write on this
  // socket until the callback has run.
  boost::asio::async_write(socket, frame_buffers(state->header, state->payload),
                           [state](const boost::system::error_code& ec, std::size_t) {
                             state->callback(ec);
                           });
}

void async_write_frame(boost::asio::ip::tcp::socket& socket, EncodedPieces payload,
                       std::shared_ptr<const void> keep, FrameCallback callback) {
  const std::size_t size = payload.size();
  if (size > kMaxFrameBytes) {
    callback(boost::asio::error::message_size);
    return;
  }
  auto state = std::make_shared<PiecesState>();
  state->header = encode_header(size);
  state->payload = std::move(payload);
  state->keep = std::move(keep);
  state->callback = std::move(callback);
  auto& buffers = state->buffers;
  buffers.push_back(boost::asio::buffer(state->header));
  // Built from the state's own payload, after the move, so the pointers stay valid until the
  // handler releases the state.
  append_piece_buffers(buffers, state->payload);
  boost::asio::async_write(socket, buffers,
                           [state](const boost::system::error_code& ec, std::size_t) {
                             state->callback(ec);
                           });
}

void async_read_frame(boost::asio::ip::tcp::socket& socket, std::string& out,
                      FrameCallback callback) {
  auto state = std::make_shared<ReadState>();
  state->out = &out;
  state->callback = std::move(callback);
  // The handler keeps a reference to the socket for the second read, so the socket object must
  // outlive the header read.
  boost::asio::async_read(
      socket, boost::asio::buffer(state->header),
      [state, &socket](const boost::system::error_code& ec, std::size_t) {
        if (ec) {
          state->callback(ec);
          return;
        }
        const std::uint32_t size = decode_header(state->header);
        if (size > kMaxFrameBytes) {
          state->callback(boost::asio::error::message_size);
          return;
        }
        state->out->assign(size, '\0');
        if (size == 0) {
          state->callback(boost::system::error_code());
          return;
        }
        // The second read starts only once the length is known; its handler takes over the state,
        // which keeps the callback alive until the payload has arrived or failed.
        boost::asio::async_read(socket, boost::asio::buffer(&(*state->out)[0], size),
                                [state](const boost::system::error_code& ec2, std::size_t) {
                                  state->callback(ec2);
                                });
      });
}

}  // namespace lumra
