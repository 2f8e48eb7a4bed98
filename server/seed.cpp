/*
 * Fills an empty store from a JSON seed file. The file is parsed and every entry checked on an
 * in-memory database first, and only then are the objects written to the store in one transaction.
 * A malformed file therefore throws before anything is written, even when the store already holds
 * objects. The result is the number of objects written, 0 if the store was not empty.
 */
#include "seed.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace lumra_server {

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read seed file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::size_t load_seed(Store& store, const std::string& path) {
  const std::string text = read_file(path);
  // The file is parsed by SQLite's JSON functions on a connection of its own.
  Db json(":memory:");
  // The CASE matters because json_type raises an error on malformed JSON; json_valid turns that
  // case into a plain 0.
  Statement valid(json, "SELECT CASE WHEN json_valid(?1) THEN json_type(?1, '$.objects') = 'array' ELSE 0 END");
  if (!valid.reset().bind_text(1, text).step() || valid.column_int(0) == 0)
    throw std::runtime_error(path + ": not a JSON object with an \"objects\" array");

  // Columns come in pairs, the type at an even index and the value after it. An absent member has
  // an SQL NULL type, while a JSON null has the type text "null", so "comment": null is rejected
  // and not taken as absent. Ordering by key, the array index, keeps the file's order.
  Statement entries(json,
                    "SELECT json_type(value, '$.key'), json_extract(value, '$.key'), "
                    "json_type(value, '$.kind'), json_extract(value, '$.kind'), "
                    "json_type(value, '$.tags'), json_extract(value, '$.tags'), "
                    "json_type(value, '$.comment'), json_extract(value, '$.comment'), "
                    "json_type(value, '$.provenance'), json_extract(value, '$.provenance'), "
                    "json_type(value, '$.payload'), json_extract(value, '$.payload') "
                    "FROM json_each(?1, '$.objects') ORDER BY key");
  Statement tags(json, "SELECT type, value FROM json_each(?1) ORDER BY key");

  const std::string now = utc_now();
  std::vector<lumra::ObjectInfo> objects;
  std::set<std::string> keys;
  entries.reset().bind_text(1, text);
  while (entries.step()) {
    // One object is pushed per entry, so the size so far is the zero-based index of the current
    // entry.
    const std::string where = path + ": object " + std::to_string(objects.size()) + ": ";
    lumra::ObjectInfo o;
    if (entries.column_text(0) != "text" || entries.column_text(1).empty())
      throw std::runtime_error(where + "\"key\" must be a non-empty string");
    o.key = entries.column_text(1);
    if (!keys.insert(o.key).second) throw std::runtime_error(where + "repeated key " + o.key);
    o.kind = lumra::object_kind_from_str(entries.column_text(3));
    if (entries.column_text(2) != "text" || o.kind == lumra::ObjectKind::NONE)
      throw std::runtime_error(where + "\"kind\" must be material, geometry, films or solution");
    if (!entries.column_is_null(4)) {
      if (entries.column_text(4) != "array")
        throw std::runtime_error(where + "\"tags\" must be an array of strings");
      // The inner statement is reset and bound again for each entry, while the outer one stays on
      // its row.
      tags.reset().bind_text(1, entries.column_text(5));
      while (tags.step()) {
        if (tags.column_text(0) != "text")
          throw std::runtime_error(where + "\"tags\" must be an array of strings");
        o.tags.push_back(tags.column_text(1));
      }
    }
    if (!entries.column_is_null(6)) {
      if (entries.column_text(6) != "text")
        throw std::runtime_error(where + "\"comment\" must be a string");
      o.comment = entries.column_text(7);
    }
    o.provenance_json = "{}";
    if (!entries.column_is_null(8)) {
      if (entries.column_text(8) != "object")
        throw std::runtime_error(where + "\"provenance\" must be an object");
      o.provenance_json = entries.column_text(9);
    }
    if (entries.column_text(10) != "object")
      throw std::runtime_error(where + "\"payload\" must be an object");
    o.payload_json = entries.column_text(11);
    o.created_at = o.edit_time = now;
    objects.push_back(std::move(o));
  }

  // A store that holds objects is only read: a file opened read-only starts with its own.
  if (!store.empty()) return 0;
  Transaction tx = store.begin();
  // Tested again inside the transaction, since another writer may have added objects after the
  // first test.
  if (!store.empty()) return 0;
  // Only the links are taken from the scan; a "key" member inside the payload has no effect, as
  // the object's key comes from its entry.
  for (const auto& o : objects) store.write(o, scan_payload(o.payload_json).links);
  tx.commit();
  return objects.size();
}

}  // namespace lumra_server
