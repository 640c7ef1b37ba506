/*
 * Runs SQL on one SQLite handle and turns result codes into Status values. Exec, Change, Map and
 * the List and Get templates all go through EachRow, which takes a kept statement from Prepare,
 * binds the parameters, hands each row to a reader and resets the statement. Row gives that reader
 * typed access to the columns. Begin, Commit and Rollback are statements of the same kind, put
 * together by Transact.
 */
#include "internal/store/connection.h"

#include <sqlite3.h>

namespace tormel::store {
namespace {

constexpr int kBusyTimeoutMillis = 5000;

// Relies on the extended result codes that Open asks for; the primary code is the same for every
// kind of constraint. A broken foreign key stays a plain error.
Error Classify(int code, std::string_view message) {
  if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) {
    return Errorf("{}: {}", ErrConflict, message);
  }
  return Error(std::string(message));
}

// std::visit picks the overload by the type that the Param holds. SQLite counts parameters from 1.
struct Binder {
  sqlite3_stmt* statement;
  int index;

  int operator()(int64_t number) const { return sqlite3_bind_int64(statement, index, number); }
  int operator()(double number) const { return sqlite3_bind_double(statement, index, number); }
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must outlive the run
  // of the statement.
  int operator()(std::string_view text) const {
    // An empty view may hold a null pointer, which would be bound as NULL.
    return sqlite3_bind_text64(statement, index, text.empty() ? "" : text.data(), text.size(),
                               SQLITE_STATIC, SQLITE_UTF8);
  }
};

}  // namespace

Result<int64_t> Row::Integer(int column) const {
  // Checked first because SQLite would otherwise convert silently: the text "abc" would read as 0.
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return Unreadable(column);
  return sqlite3_column_int64(statement_, column);
}

double Row::Real(int column) const { return sqlite3_column_double(statement_, column); }

// The view is valid until the statement steps on or is reset, so readers must copy what they keep.
// A NULL column gives an empty view.
std::string_view Row::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return {text, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
}

Error Row::Unreadable(int column) const {
  return Errorf("column {} holds {}, which is not a number in its range",
                sqlite3_column_name(statement_, column), Text(column));
}

// Unlike sqlite3_close, the v2 call accepts a handle that still has statements and frees it after
// the last of them.
void Connection::Releaser::operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
void Connection::Releaser::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

Result<Connection> Connection::Open(const std::string& path) {
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                         SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  sqlite3* handle = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &handle, kFlags, nullptr);
  Connection connection(handle);  // A failed open leaves a handle to close, too.
  TRY(connection.Check(code));
  TRY(connection.Check(sqlite3_busy_timeout(handle, kBusyTimeoutMillis)));
  // SQLite keeps this setting per connection, so it has to be made on every open.
  TRY(connection.RunScript("PRAGMA foreign_keys = 1"));
  return connection;
}

Status Connection::Close() {
  // sqlite3_close refuses while prepared statements remain. If it fails all the same, handle_
  // still owns the connection.
  statements_.clear();
  TRY(Check(sqlite3_close(handle_.get())));
  (void)handle_.release();
  return {};
}

Status Connection::RunScript(const std::string& script) {
  return Check(sqlite3_exec(handle_.get(), script.c_str(), nullptr, nullptr, nullptr));
}

Result<int64_t> Connection::Change(std::string_view sql, Params params) {
  TRY(Exec(sql, params));
  // SQLite counts for the latest INSERT, UPDATE or DELETE, so after any other statement this would
  // be an older count.
  return sqlite3_changes64(handle_.get());
}

Status Connection::Exec(std::string_view sql, Params params) {
  return EachRow(sql, params, [](const Row&) { return Status(); });
}

Status Connection::EachRow(std::string_view sql, Params params, const RowReader& read) {
  sqlite3_stmt* statement = TRY(Prepare(sql));
  // Runs on every way out, also when binding or the reader fails. Without the reset, the kept
  // statement could hold its lock and refuse new bindings; clearing drops the pointers to borrowed
  // text.
  Defer reset([statement] {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  });
  int index = 0;
  for (const Param& param : params) {
    TRY(Check(std::visit(Binder{statement, ++index}, param.value())));
  }
  int code;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) TRY(read(Row(statement)));
  return Check(code);
}

Result<std::map<std::string, std::string>> Connection::Map(std::string_view sql, Params params) {
  std::map<std::string, std::string> entries;
  TRY(EachRow(sql, params, [&](const Row& row) -> Status {
    std::string key, value;
    TRY(row.Scan(key, value));
    // On a repeated key the first row wins.
    entries.emplace(std::move(key), std::move(value));
    return {};
  }));
  return entries;
}

Result<bool> Connection::HasTable(std::string_view name) {
  constexpr char kCount[] = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?";
  return TRY(Get<int>(kCount, {name})) > 0;
}

Status Connection::Begin(Access access) {
  // A writer takes its lock at once: the busy timeout does not cover upgrading a read.
  return Exec(access == Access::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
}

Status Connection::Commit() { return Exec("COMMIT"); }

void Connection::Rollback() {
  // Autocommit is off exactly while a transaction is open. Transact calls this after a successful
  // commit too, and SQLite may have rolled back by itself after an error.
  if (!sqlite3_get_autocommit(handle_.get())) (void)Exec("ROLLBACK");
}

Result<sqlite3_stmt*> Connection::Prepare(std::string_view sql) {
  if (auto known = statements_.find(sql); known != statements_.end()) return known->second.get();
  sqlite3_stmt* statement = nullptr;
  // Compiles only the first statement of the text; several at once need RunScript.
  TRY(Check(sqlite3_prepare_v3(handle_.get(), sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &statement, nullptr)));
  statements_[std::string(sql)].reset(statement);
  return statement;
}

Status Connection::Check(int code) const {
  if (code == SQLITE_OK || code == SQLITE_DONE) return {};
  return Classify(code, sqlite3_errmsg(handle_.get()));
}

}  // namespace tormel::store
