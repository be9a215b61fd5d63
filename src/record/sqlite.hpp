#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared statements
// with typed binding and reading, transactions. Values reach SQL only through
// bound parameters; the SQL texts themselves are constants of the caller.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace korvel::sqlite {

// An Error for an SQLite result code, with the connection's message when there
// is one (it names the constraint, the table, the lock). sysCode() keeps the
// extended SQLite code.
Error sqliteError(sqlite3* db, int code);

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  [[nodiscard]] Status bind(int index, std::int64_t value);
  [[nodiscard]] Status bind(int index, double value);
  [[nodiscard]] Status bind(int index, std::string_view value);
  template <std::integral I>
  [[nodiscard]] Status bind(int index, I value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... Args>
  [[nodiscard]] Status bindAll(const Args&... args) {
    Status result;
    int index = 0;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // true: a row is ready to be read; false: the statement has finished.
  [[nodiscard]] Result<bool> step();
  // Steps to the end, ignoring any rows.
  [[nodiscard]] Status run();
  // Makes the statement ready to run again with new parameters.
  void reset();

  // Column readers (columns numbered from 0). Each gives nothing when the
  // stored value cannot be read as that type: NULL always, and for numbers a
  // text that is not entirely a number. The text view lives until the next
  // step() or reset().
  std::optional<std::string_view> columnText(int column) const;
  std::optional<double> columnDouble(int column) const;
  std::optional<std::int64_t> columnInt64(int column) const;
  bool columnIsNull(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  [[nodiscard]] Status check(int code) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating if missing) the file for reading and writing. SQLite may
  // still fall back to read-only access when the system refuses writing; see
  // readOnly().
  [[nodiscard]] static Result<Database> open(const std::filesystem::path& path);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // Runs one statement without parameters, ignoring any rows it yields.
  [[nodiscard]] Status exec(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;
  bool readOnly() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// BEGIN on creation; rolled back when destroyed without commit().
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] Status commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

}  // namespace korvel::sqlite
