// lumra::Client: one blocking method per database operation over one TCP
// connection. Failures come back as a Response with ok false; the same text
// goes to err. err is written only on failure.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

#include "export.h"
#include "messages.h"

namespace lumra {

// "<category> <value>", such as "system 111" or "asio.misc 2"; "" when ec is clear.
inline std::string system_error_utf8(const boost::system::error_code& ec) {
  if (!ec) return std::string();
  return std::string(ec.category().name()) + " " + std::to_string(ec.value());
}

class LUMRA_API Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Closes any earlier connection first; on failure the client is unconnected.
  bool connect(const std::string& host, unsigned short port, std::string& err);
  void close();

  // One request frame out, one response frame back. A transport or decode
  // failure drops the connection, as does any exception on the way (memory for
  // the answer running out answers "out of memory"): nothing escapes. A request
  // that encodes to more than kMaxFrameBytes is answered INTERNAL, "request too
  // large for one frame: <size> bytes, at most 268435456 bytes"; nothing is sent
  // and the connection stays.
  Response call(const Request& request, std::string& err);

  Response get(const std::string& key, std::string& err);
  Response del(const std::string& key, std::string& err);
  Response get_closure(const std::string& key, std::string& err);
  Response access(std::string& err);
  Response runtime_manifest(const std::string& key, std::string& err);
  Response runtime_chunk(const std::string& key, unsigned int index, std::string& err);
  // put and edit send payload_json from where it lies, without a copy.
  Response put(ObjectKind kind, const std::vector<std::string>& tags,
               std::string_view payload_json, const std::string& comment,
               const std::string& provenance_json, std::string& err);
  Response batch_delete(const std::vector<std::string>& keys, std::string& err);
  Response list(ObjectKind kind, const std::vector<std::string>& tags, std::string& err);
  Response edit(const std::string& key, std::string_view payload_json,
                const std::vector<std::string>& tags, const std::string& comment,
                bool set_tags, bool set_comment, std::string& err);
  Response fork(const std::string& from_key, const std::vector<std::string>& tags,
                const std::string& payload_json, const std::string& comment,
                const std::string& provenance_json, std::string& err);
  Response rename(const std::string& from_key, const std::string& payload_json,
                  const std::vector<std::string>& tags, const std::string& comment,
                  bool set_tags, bool set_comment, std::string& err);
  // The batches send the items from where they lie, without a copy; the views'
  // payload texts must stay alive and unchanged for the call.
  Response batch_put(const std::vector<BatchPutItem>& items, std::string& err);
  Response batch_put(const std::vector<BatchPutItemView>& items, std::string& err);
  Response batch_force_put(const std::vector<BatchPutItem>& items, std::string& err);
  Response batch_force_put(const std::vector<BatchPutItemView>& items, std::string& err);

 private:
  // call() of the request that encode gives, which runs inside the call's guard.
  Response call(const std::function<EncodedPieces()>& encode, std::string& err);
  // One exchange of call(); may throw.
  Response exchange(const std::function<EncodedPieces()>& encode, std::string& err);
  // Marks the connection failed, closes it and answers text as the client's own failure.
  Response drop(const std::string& text, std::string& err);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumra
