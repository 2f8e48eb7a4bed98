// A thin owner of one SQLite connection and its prepared statements.
// Every failure throws SqliteError with SQLite's own message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace lumra_server {

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement;

class Db {
 public:
  // Opens (creating when needed) the database at path; ":memory:" is a
  // private in-memory database. read_only opens an existing file for reading only; so is a
  // file that SQLite cannot write (a read-only mount, a folder where its log cannot be made),
  // read_only() then true and why_read_only() SQLite's reason.
  explicit Db(const std::string& path, bool read_only = false);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs SQL text that is fixed in the code (schema, pragmas, BEGIN/COMMIT).
  void exec(const char* sql);
  // The byte length of one TEXT or BLOB value, found without reading it; and the value
  // read straight into out. table and column are fixed in the code.
  std::size_t value_bytes(const char* table, const char* column, std::int64_t rowid);
  void read_value(const char* table, const char* column, std::int64_t rowid, std::string& out);
  // Writes value over the start of one stored value, which must hold at least as many
  // bytes (a zeroblob placeholder); the value keeps its length.
  void write_value(const char* table, const char* column, std::int64_t rowid,
                   const std::string& value);
  sqlite3* handle() const { return db_; }
  bool read_only() const { return read_only_; }
  const std::string& why_read_only() const { return why_read_only_; }

  // For a file in WAL mode: after each commit that leaves the log at SQLite's checkpoint
  // size or over, the log is copied into the file and cut back to nothing. A log another
  // connection kept from that (its read or its checkpoint across the commit) is folded so
  // before the next write, which waits up to kLogWaitMs for that connection.
  void keep_log_short();
  // Called before each write transaction.
  void before_write();

  static constexpr int kCheckpointPages = 1000;  // SQLite's own
  static constexpr int kLogWaitMs = 2000;

 private:
  void open_for_reading(const std::string& path);
  static int on_commit(void* self, sqlite3* db, const char* name, int frames);
  void fold_log(int wait_ms);

  sqlite3* db_ = nullptr;
  bool read_only_ = false;
  std::string why_read_only_;
  bool log_long_ = false;  // the last fold left frames in the log
};

// One prepared statement. Parameters are 1-based, columns 0-based, as in SQLite. A statement
// whose rows are read runs inside a Reading, which resets it when the reading ends.
class Statement {
 public:
  Statement(Db& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Resets the statement and clears its bindings, ready for a new run.
  Statement& reset();
  Statement& bind_text(int index, const std::string& value);
  Statement& bind_blob(int index, const std::string& value);
  // value itself, not a copy: it must stay unchanged until the statement is released
  // (step() returning false, run() or release()).
  Statement& bind_text_in_place(int index, const std::string& value);
  Statement& bind_int(int index, std::int64_t value);
  // A BLOB of bytes zeros. Last in a row, it is written as zeros straight into the
  // database's pages, never built in memory.
  Statement& bind_zeroblob(int index, std::size_t bytes);

  // True while a row is available; false once the statement is done, its bindings
  // then released.
  bool step();
  // Runs a statement that returns no rows, then releases its bindings.
  void run();
  // Releases the bound values (copies of large texts) before the next run.
  void release();

  std::string column_text(int column) const;  // the bytes of a text or blob value
  std::int64_t column_int(int column) const;
  bool column_is_null(int column) const;

 private:
  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One reading of a statement's rows: the statement reset on entry and again on every way out
// of the scope (its last row read or not, an exception). A statement left on a row keeps its
// connection's read transaction open: no checkpoint passes it, the log grows by every write,
// and after an I/O error the connection cannot leave its error state.
class Reading {
 public:
  explicit Reading(Statement& st) : st_(st.reset()) {}
  ~Reading() { st_.release(); }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  Statement& operator*() const { return st_; }
  Statement* operator->() const { return &st_; }

 private:
  Statement& st_;
};

// BEGIN IMMEDIATE on construction; rolls back unless commit() ran.
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace lumra_server
