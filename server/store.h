// Object storage in SQLite: objects with their tags and the "$ref" links of
// their payloads. Callers group writes with begin(); every method throws
// SqliteError when SQLite fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lumra_client.h"
#include "payload_scan.h"
#include "sqlite_db.h"

namespace lumra_server {

// An object without its payload, with where the payload lies and its length.
struct StoredObject {
  lumra::ObjectInfo object;  // payload_json empty until Store::read_payload
  std::int64_t rowid = 0;
  std::size_t payload_bytes = 0;
};

// The current UTC time as stored in created_at and edit_time: "2026-12-15T16:30:00Z".
std::string utc_now();

class Store {
 public:
  // path is a file name or ":memory:". read_only opens an existing file for reading only:
  // nothing is written to it, not even its journal mode or its tables. A file that cannot be
  // written is opened so too (read_only() true, why_read_only() the reason); a file that
  // cannot be read without a write (it lacks tables) throws.
  explicit Store(const std::string& path, bool read_only = false);
  ~Store();

  bool read_only() const { return db_.read_only(); }
  const std::string& why_read_only() const { return db_.why_read_only(); }

  Transaction begin();
  bool empty();

  bool exists(const std::string& key);
  // out is filled completely when true; left unchanged when false.
  bool get(const std::string& key, lumra::ObjectInfo& out);
  // The object without its payload; false when there is none.
  bool head(const std::string& key, StoredObject& out);
  void read_payload(StoredObject& stored);
  // Inserts or replaces the object under object.key, with its tags and its links
  // (the "$ref" targets of its payload, as scan_payload found them).
  void write(const lumra::ObjectInfo& object, const std::vector<std::string>& links);
  void remove(const std::string& key);
  // kind NONE lists every kind; objects sorted by key.
  std::vector<lumra::ObjectInfo> list(lumra::ObjectKind kind);
  // The same objects without their payloads.
  std::vector<StoredObject> list_heads(lumra::ObjectKind kind);

  // Keys of the other objects whose payload links to key, sorted.
  std::vector<std::string> referrers(const std::string& key);
  // The "$ref" targets of key's payload in document order, each once.
  std::vector<std::string> links(const std::string& key);

 private:
  void read_tags(lumra::ObjectInfo& object);
  void fill(const Statement& row, StoredObject& out);

  Db db_;
  bool payload_last_ = true;  // payload_json is the last column of objects
  struct Statements;
  std::unique_ptr<Statements> st_;
};

}  // namespace lumra_server
