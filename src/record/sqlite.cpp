/*
 * Wraps SQLite connections, prepared statements and transactions in owning objects and turns
 * result codes into Error values. A Database prepares a Statement, whose parameters are bound
 * before stepping; columns are read while a row is current, and reset readies it for another
 * round. A Transaction works through its Database, which must stay in place until the transaction
 * ends.
 */
#include "record/sqlite.hpp"

#include <sqlite3.h>

#include <charconv>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvel::sqlite {

namespace {

// Extended codes keep the primary code in their low byte: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff is 5,
// SQLITE_BUSY.
ErrorKind kindOf(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorKind::Timeout;  // the busy wait ran out
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ErrorKind::Permission;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN: return ErrorKind::IO;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE: return ErrorKind::Invalid;
    default: return ErrorKind::Other;
  }
}

}  // namespace

// With a connection, the text and extended code describe its latest failed call, so this must run
// before another call on it.
Error sqliteError(sqlite3* db, int code) {
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int extended = db ? sqlite3_extended_errcode(db) : code;
  return Error(kindOf(code), text ? text : sqlite3_errstr(code), extended);
}

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

// Not for sqlite3_step, whose SQLITE_ROW and SQLITE_DONE would count as errors here.
Status Statement::check(int code) const {
  if (code == SQLITE_OK) return ok();
  return fail(sqliteError(db_, code));
}

// Parameter indexes start at 1. Once stepped, a statement needs a reset before it takes new
// values.
Status Statement::bind(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind(int index, double value) {
  return check(sqlite3_bind_double(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so value need not outlive the call.
Status Statement::bind(int index, std::string_view value) {
  return check(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<bool> Statement::step() {
  int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(sqliteError(db_, code));
}

// Steps to the end and discards any rows on the way.
Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return ok();
  }
}

// sqlite3_reset repeats the error of the last step, which step has already returned, so its code
// is ignored. Resetting alone keeps the bindings; once cleared, unbound parameters read as NULL.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// The type is asked first because fetching the text may convert the value, and the length last
// because it then counts the UTF-8 bytes. The view ends with the next step or reset.
std::optional<std::string_view> Statement::columnText(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!text) return std::nullopt;
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<double> Statement::columnDouble(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_, column);
    case SQLITE_NULL: return std::nullopt;
    default: break;
  }
  // A text that SQLite kept as text because it is not a number in its own
  // eyes: accept it only when all of it reads as one.
  auto text = columnText(column);
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // "12.5" gives 12.5, but "12.5V" stops before the "V" and gives nothing.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Does not convert: a stored 3.0 or "3" gives nothing.
std::optional<std::int64_t> Statement::columnInt64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

bool Statement::columnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// ---- Database

Result<Database> Database::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails. The message belongs to it, so
    // the error is built before closing.
    Error error = sqliteError(db, code);
    sqlite3_close_v2(db);
    return fail(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// close_v2 defers the release until the last statement of the connection is
// finalised, so a statement that outlives its database stays harmless.
Database::~Database() {
  sqlite3_close_v2(db_);
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (code != SQLITE_OK) return fail(sqliteError(db_, code));
  // Takes ownership before the check below, so the throw still finalises stmt. SQLite compiles
  // only the first statement and points tail behind it: "SELECT 1; " passes, "SELECT 1; SELECT 2"
  // throws.
  Statement statement(db_, stmt);
  if (tail != sql.data() + sql.size() &&
      std::string_view(tail, sql.data() + sql.size()).find_first_not_of(" \t\r\n;") !=
          std::string_view::npos)
    throw std::logic_error("one statement per prepare: " + std::string(sql));
  return statement;
}

Status Database::exec(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return fail(statement.error());
  return statement->run();
}

std::int64_t Database::changes() const {
  return sqlite3_changes64(db_);
}

// SQLite may open a write-protected file for reading only although open asks for writing, so
// success there does not prove the database writable.
bool Database::readOnly() const {
  return sqlite3_db_readonly(db_, "main") == 1;
}

// ---- Transaction

Result<Transaction> Transaction::begin(Database& db) {
  // A plain BEGIN takes no lock yet, so a busy database may show up only at a later statement.
  if (auto status = db.exec("BEGIN"); !status) return fail(status.error());
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

// db_ is null after a commit or a move. A rollback error is dropped, as a destructor cannot return
// it.
Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  if (!db_) throw std::logic_error("transaction already ended");
  auto status = db_->exec("COMMIT");
  // Cleared only on success: after a failed COMMIT the caller may try again, or the destructor
  // rolls back.
  if (status) db_ = nullptr;
  return status;
}

}  // namespace korvel::sqlite
