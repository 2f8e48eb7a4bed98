#include "store.h"

#include <ctime>
#include <string_view>
#include <unordered_set>

namespace lumra_server {

namespace {

// Keys are TEXT; comments, provenance and tags are BLOBs so that any bytes come back as sent.
// The payload is a BLOB of the text's bytes and the row's last column: written as a zeroblob of
// its length, then filled through a blob handle, it is never copied into a record in memory.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS objects (
  key TEXT PRIMARY KEY,
  kind INTEGER NOT NULL,
  comment BLOB NOT NULL,
  provenance_json BLOB NOT NULL,
  created_at TEXT NOT NULL,
  edit_time TEXT NOT NULL,
  payload_json BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS tags (
  key TEXT NOT NULL,
  pos INTEGER NOT NULL,
  tag BLOB NOT NULL,
  PRIMARY KEY (key, pos)
);
CREATE TABLE IF NOT EXISTS links (
  id INTEGER PRIMARY KEY,
  src TEXT NOT NULL,
  dst TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS links_src ON links (src);
CREATE INDEX IF NOT EXISTS links_dst ON links (dst);
)sql";

// Every column but the payload, which is read on its own (Db::read_value).
const char* const kColumns = "rowid, key, kind, comment, provenance_json, created_at, edit_time";

}  // namespace

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

struct Store::Statements {
  explicit Statements(Db& db)
      : count(db, "SELECT EXISTS (SELECT 1 FROM objects)"),
        exists(db, "SELECT 1 FROM objects WHERE key = ?1"),
        get(db, (std::string("SELECT ") + kColumns + " FROM objects WHERE key = ?1").c_str()),
        list_all(db, (std::string("SELECT ") + kColumns + " FROM objects ORDER BY key").c_str()),
        list_kind(db, (std::string("SELECT ") + kColumns +
                       " FROM objects WHERE kind = ?1 ORDER BY key")
                          .c_str()),
        tags(db, "SELECT tag FROM tags WHERE key = ?1 ORDER BY pos"),
        upsert(db,
               "INSERT INTO objects (key, kind, comment, provenance_json, payload_json, "
               "created_at, edit_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
               "ON CONFLICT (key) DO UPDATE SET kind = ?2, comment = ?3, provenance_json = ?4, "
               "payload_json = ?5, created_at = ?6, edit_time = ?7 RETURNING rowid"),
        add_tag(db, "INSERT INTO tags (key, pos, tag) VALUES (?1, ?2, ?3)"),
        add_link(db, "INSERT INTO links (src, dst) VALUES (?1, ?2)"),
        drop_object(db, "DELETE FROM objects WHERE key = ?1"),
        drop_tags(db, "DELETE FROM tags WHERE key = ?1"),
        drop_links(db, "DELETE FROM links WHERE src = ?1"),
        referrers(db,
                  "SELECT DISTINCT src FROM links WHERE dst = ?1 AND src <> ?1 ORDER BY src"),
        links(db, "SELECT dst FROM links WHERE src = ?1 ORDER BY id") {}

  Statement count, exists, get, list_all, list_kind, tags, upsert, add_tag, add_link,
      drop_object, drop_tags, drop_links, referrers, links;
};

Store::Store(const std::string& path, bool read_only) : db_(path, read_only) {
  const bool file = path != ":memory:";
  // A file read only is opened as it stands: its pages, journal mode and tables unchanged.
  const bool writable = !db_.read_only();
  if (file && writable) {
    // A payload of hundreds of megabytes is a chain of pages, each written to the log, into
    // the file and read back one system call at a time: a new file takes SQLite's largest
    // pages (a file made before keeps its own), and reads come from the file's mapping.
    db_.exec("PRAGMA page_size = 65536");
    // WAL: a commit is in the log before the answer goes out, so a killed
    // server keeps every acknowledged write.
    db_.exec("PRAGMA journal_mode = WAL");
    db_.exec("PRAGMA synchronous = FULL");
    // A build of SQLite may overwrite each freed page with zeros (Debian's does): an edit of a
    // large payload would write the old payload's pages to the log beside the new one's.
    db_.exec("PRAGMA secure_delete = FAST");
    db_.keep_log_short();
  }
  if (file) db_.exec("PRAGMA mmap_size = 2147418112");
  if (writable) db_.exec(kSchema);
  // A file made before the payload became the last column keeps its layout and its payloads
  // are bound as text: a zeroblob followed by other columns would be built in memory after all.
  {
    Statement last(db_, "SELECT name FROM pragma_table_info('objects') ORDER BY cid DESC LIMIT 1");
    const Reading st(last);
    payload_last_ = st->step() && st->column_text(0) == "payload_json";
  }
  try {
    st_ = std::make_unique<Statements>(db_);
  } catch (const SqliteError& e) {
    if (writable) throw;
    // a file without the tables a write adds to it
    throw SqliteError("cannot serve database " + path + " without writing to it: " + e.what());
  }
}

Store::~Store() = default;

Transaction Store::begin() { return Transaction(db_); }

bool Store::empty() {
  const Reading st(st_->count);
  return st->step() && st->column_int(0) == 0;
}

bool Store::exists(const std::string& key) {
  const Reading st(st_->exists);
  return st->bind_text(1, key).step();
}

void Store::fill(const Statement& row, StoredObject& out) {
  out = StoredObject();
  out.rowid = row.column_int(0);
  out.object.key = row.column_text(1);
  out.object.kind = static_cast<lumra::ObjectKind>(row.column_int(2));
  out.object.comment = row.column_text(3);
  out.object.provenance_json = row.column_text(4);
  out.object.created_at = row.column_text(5);
  out.object.edit_time = row.column_text(6);
  out.payload_bytes = db_.value_bytes("objects", "payload_json", out.rowid);
}

void Store::read_tags(lumra::ObjectInfo& object) {
  const Reading st(st_->tags);
  st->bind_text(1, object.key);
  while (st->step()) object.tags.push_back(st->column_text(0));
}

bool Store::head(const std::string& key, StoredObject& out) {
  {
    const Reading st(st_->get);
    if (!st->bind_text(1, key).step()) return false;
    fill(*st, out);
  }
  read_tags(out.object);
  return true;
}

void Store::read_payload(StoredObject& stored) {
  db_.read_value("objects", "payload_json", stored.rowid, stored.object.payload_json);
}

bool Store::get(const std::string& key, lumra::ObjectInfo& out) {
  StoredObject stored;
  if (!head(key, stored)) return false;
  read_payload(stored);
  out = std::move(stored.object);
  return true;
}

void Store::write(const lumra::ObjectInfo& object, const std::vector<std::string>& links) {
  std::int64_t rowid = 0;
  {
    const Reading upsert(st_->upsert);
    upsert->bind_text(1, object.key)
        .bind_int(2, static_cast<std::int64_t>(object.kind))
        .bind_blob(3, object.comment)
        .bind_blob(4, object.provenance_json)
        .bind_text(6, object.created_at)
        .bind_text(7, object.edit_time);
    if (payload_last_)
      upsert->bind_zeroblob(5, object.payload_json.size());
    else
      upsert->bind_text_in_place(5, object.payload_json);
    if (!upsert->step()) throw SqliteError("upsert returned no row");
    rowid = upsert->column_int(0);
  }
  if (payload_last_) db_.write_value("objects", "payload_json", rowid, object.payload_json);
  st_->drop_tags.reset().bind_text(1, object.key).run();
  for (std::size_t i = 0; i < object.tags.size(); ++i)
    st_->add_tag.reset()
        .bind_text(1, object.key)
        .bind_int(2, static_cast<std::int64_t>(i))
        .bind_blob(3, object.tags[i])
        .run();
  st_->drop_links.reset().bind_text(1, object.key).run();
  std::unordered_set<std::string_view> added;
  for (const auto& target : links)
    if (added.insert(target).second)
      st_->add_link.reset().bind_text(1, object.key).bind_text(2, target).run();
}

void Store::remove(const std::string& key) {
  st_->drop_object.reset().bind_text(1, key).run();
  st_->drop_tags.reset().bind_text(1, key).run();
  st_->drop_links.reset().bind_text(1, key).run();
}

std::vector<StoredObject> Store::list_heads(lumra::ObjectKind kind) {
  std::vector<StoredObject> out;
  {
    const bool all = kind == lumra::ObjectKind::NONE;
    const Reading st(all ? st_->list_all : st_->list_kind);
    if (!all) st->bind_int(1, static_cast<std::int64_t>(kind));
    while (st->step()) {
      out.emplace_back();
      fill(*st, out.back());
    }
  }
  for (auto& stored : out) read_tags(stored.object);
  return out;
}

std::vector<lumra::ObjectInfo> Store::list(lumra::ObjectKind kind) {
  std::vector<lumra::ObjectInfo> out;
  for (auto& stored : list_heads(kind)) {
    read_payload(stored);
    out.push_back(std::move(stored.object));
  }
  return out;
}

std::vector<std::string> Store::referrers(const std::string& key) {
  std::vector<std::string> out;
  const Reading st(st_->referrers);
  st->bind_text(1, key);
  while (st->step()) out.push_back(st->column_text(0));
  return out;
}

std::vector<std::string> Store::links(const std::string& key) {
  std::vector<std::string> out;
  const Reading st(st_->links);
  st->bind_text(1, key);
  while (st->step()) out.push_back(st->column_text(0));
  return out;
}

}  // namespace lumra_server
