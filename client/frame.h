// Frames on a TCP stream: a 4-byte big-endian payload length, then the payload.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "export.h"
#include "pb_wire.h"

namespace lumra {

// Largest payload either side accepts (inclusive).
constexpr std::size_t kMaxFrameBytes = 268435456;

using FrameCallback = std::function<void(const boost::system::error_code&)>;

// Sends one frame with a single gather write. A payload over kMaxFrameBytes
// fails with message_size and nothing is written.
LUMRA_API bool write_frame(boost::asio::ip::tcp::socket& socket, const std::string& payload,
                           boost::system::error_code& ec);

// The same for a payload in pieces (EncodedPieces), sent in order.
LUMRA_API bool write_frame(boost::asio::ip::tcp::socket& socket, const EncodedPieces& payload,
                           boost::system::error_code& ec);

// Receives one frame. out keeps its previous content until the header has
// been read and passed the limit; after that it is replaced (a failed
// payload read leaves a partly received buffer, which callers discard).
LUMRA_API bool read_frame(boost::asio::ip::tcp::socket& socket, std::string& out,
                          boost::system::error_code& ec);

// The callback runs once, through the socket's executor; only the oversize
// refusal runs it at once, before the function returns.
LUMRA_API void async_write_frame(boost::asio::ip::tcp::socket& socket, std::string payload,
                                 FrameCallback callback);

// The same for a payload in pieces, sent in order with one gather write; keep
// holds what the texts point into until the callback has run.
LUMRA_API void async_write_frame(boost::asio::ip::tcp::socket& socket, EncodedPieces payload,
                                 std::shared_ptr<const void> keep, FrameCallback callback);

// out must stay alive and untouched until the callback has run.
LUMRA_API void async_read_frame(boost::asio::ip::tcp::socket& socket, std::string& out,
                                FrameCallback callback);

}  // namespace lumra
