#include "sqlite_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

namespace lumra_server {

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw SqliteError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

// ---------------------------------------------------------------- Db

namespace {

// path as a URI of SQLite with the query parameter, every byte but the unreserved ones and
// '/' percent-encoded, so that no '?', '#' or '%' of a file name reads as part of the URI.
std::string uri_of(const std::string& path, const char* query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = !path.empty() && path.front() == '/' ? "file://" : "file:";
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

sqlite3* open_or_throw(const std::string& name, int flags, const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw SqliteError("cannot open database " + path + ": " + message);
  }
  return db;
}

// Why SQLite cannot write through db, or empty when it can. A file it could open only for
// reading says so at once; a write lock taken and given back finds the rest: a log or index
// that cannot be made or written (a folder on a read-only mount), each as SQLite reports it.
// A new file is not tried: the lock would fix its page size before the store chooses one.
std::string cannot_write(sqlite3* db, const std::string& path) {
  if (sqlite3_db_readonly(db, "main") == 1) return "the file cannot be opened for writing";
  struct stat file;
  if (::stat(path.c_str(), &file) == 0 && file.st_size == 0) return "";
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return "";
  }
  const int code = sqlite3_errcode(db);
  // anything else (another writer's lock) is met again by the first write, as before
  return code == SQLITE_READONLY || code == SQLITE_CANTOPEN ? sqlite3_errmsg(db) : "";
}

}  // namespace

Db::Db(const std::string& path, bool read_only) {
  if (!read_only || path == ":memory:") {
    db_ = open_or_throw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        path);
    if (path == ":memory:") return;
    why_read_only_ = cannot_write(db_, path);
    if (why_read_only_.empty()) return;
    sqlite3_close(db_);
    db_ = nullptr;
  }
  read_only_ = true;
  open_for_reading(path);
}

void Db::open_for_reading(const std::string& path) {
  db_ = open_or_throw(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, path);
  // A file in WAL mode is read through its -shm index. On a read-only mount after a clean
  // stop there is neither index nor log and none can be made: the file alone then holds
  // every commit, and it is read as it stands (SQLite's immutable). With a log left there
  // (a killed server) the error stands: the file alone would lack the log's commits.
  const int rc = sqlite3_exec(db_, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr,
                              nullptr);
  if (rc == SQLITE_OK) return;
  const std::string message = sqlite3_errmsg(db_);
  const bool cannot_index = sqlite3_errcode(db_) == SQLITE_CANTOPEN;
  sqlite3_close(db_);
  db_ = nullptr;
  struct stat log;
  if (!cannot_index || ::stat((path + "-wal").c_str(), &log) == 0 || errno != ENOENT)
    throw SqliteError("cannot read database " + path + ": " + message);
  db_ = open_or_throw(uri_of(path, "immutable=1"),
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, path);
}

Db::~Db() { sqlite3_close_v2(db_); }

void Db::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, sql);
}

void Db::keep_log_short() {
  // in place of SQLite's own checkpoint after a commit, which copies only what no other
  // connection's read holds back and leaves the log file at its largest size
  sqlite3_wal_hook(db_, &Db::on_commit, this);
}

int Db::on_commit(void* self, sqlite3*, const char*, int frames) {
  if (frames >= kCheckpointPages) static_cast<Db*>(self)->fold_log(0);
  // the commit stands whatever the checkpoint met
  return SQLITE_OK;
}

void Db::before_write() {
  if (log_long_) fold_log(kLogWaitMs);
}

void Db::fold_log(int wait_ms) {
  if (wait_ms > 0) sqlite3_busy_timeout(db_, wait_ms);
  log_long_ = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                        nullptr) != SQLITE_OK;
  if (wait_ms > 0) sqlite3_busy_timeout(db_, 0);
}

namespace {

// An open handle on one value; its length comes from the record header, so a large value
// is not read until asked for.
class Blob {
 public:
  Blob(sqlite3* db, const char* table, const char* column, std::int64_t rowid,
       bool writable = false)
      : db_(db) {
    if (sqlite3_blob_open(db, "main", table, column, rowid, writable ? 1 : 0, &blob_) !=
        SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db);
      sqlite3_blob_close(blob_);
      throw SqliteError("blob open: " + message);
    }
  }
  ~Blob() { sqlite3_blob_close(blob_); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  std::size_t bytes() const { return static_cast<std::size_t>(sqlite3_blob_bytes(blob_)); }
  void read(std::string& out) {
    out.resize(bytes());
    if (!out.empty() && sqlite3_blob_read(blob_, out.data(), static_cast<int>(out.size()), 0) !=
                            SQLITE_OK)
      fail(db_, "blob read");
  }
  void write(const std::string& value) {
    if (value.size() > bytes()) throw SqliteError("blob write: value longer than its place");
    if (!value.empty() && sqlite3_blob_write(blob_, value.data(), static_cast<int>(value.size()),
                                             0) != SQLITE_OK)
      fail(db_, "blob write");
  }

 private:
  sqlite3* db_;
  sqlite3_blob* blob_ = nullptr;
};

}  // namespace

std::size_t Db::value_bytes(const char* table, const char* column, std::int64_t rowid) {
  return Blob(db_, table, column, rowid).bytes();
}

void Db::read_value(const char* table, const char* column, std::int64_t rowid,
                    std::string& out) {
  Blob(db_, table, column, rowid).read(out);
}

void Db::write_value(const char* table, const char* column, std::int64_t rowid,
                     const std::string& value) {
  Blob(db_, table, column, rowid, /*writable=*/true).write(value);
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Db& db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
      SQLITE_OK)
    fail(db.handle(), "prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::reset() {
  release();
  return *this;
}

Statement& Statement::bind_text(int index, const std::string& value) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so value may go away.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    fail(db_.handle(), "bind");
  return *this;
}

Statement& Statement::bind_text_in_place(int index, const std::string& value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC,
                          SQLITE_UTF8) != SQLITE_OK)
    fail(db_.handle(), "bind");
  return *this;
}

Statement& Statement::bind_blob(int index, const std::string& value) {
  if (sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    fail(db_.handle(), "bind");
  return *this;
}

Statement& Statement::bind_zeroblob(int index, std::size_t bytes) {
  if (sqlite3_bind_zeroblob64(stmt_, index, bytes) != SQLITE_OK) fail(db_.handle(), "bind");
  return *this;
}

Statement& Statement::bind_int(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_.handle(), "bind");
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    release();
    return false;
  }
  const std::string message = sqlite3_errmsg(db_.handle());
  sqlite3_reset(stmt_);
  throw SqliteError("step: " + message);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::release() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_text(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::int64_t Statement::column_int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Db& db) : db_(db) {
  db_.before_write();
  db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace lumra_server
