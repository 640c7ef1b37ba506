#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/store/errors.h"
#include "pkg/base/defer.h"
#include "pkg/base/result.h"
#include "pkg/base/text_enum.h"
#include "pkg/base/time.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tormel::store {

// A value bound to a statement. It borrows its text, so it lives only in an argument list.
class Param {
 public:
  using Value = std::variant<int64_t, double, std::string_view>;

  // An unsigned 64-bit value is stored by its bits and reads back unchanged.
  Param(std::integral auto number) : value_(static_cast<int64_t>(number)) {}
  Param(double number) : value_(number) {}
  Param(std::string_view text) : value_(text) {}
  Param(const std::string& text) : value_(std::string_view(text)) {}
  Param(const char* text) : value_(std::string_view(text)) {}
  Param(const IsTextEnum auto& text) : Param(text.str()) {}

  const Value& value() const { return value_; }

 private:
  Value value_;
};
using Params = std::initializer_list<Param>;

// The current row of a query; valid only inside the reader that it is given to.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

  // Reads the columns, from the first on, into `fields`. A number that does not fit its field is
  // an error; a time that does not parse is the zero time.
  template <class... Fields>
  Status Scan(Fields&... fields) const {
    Status status;
    int column = 0;
    (void)(... && (status = Read(column++, fields)).ok());
    return status;
  }

 private:
  template <class T>
  Status Read(int column, T& field) const {
    if constexpr (std::same_as<T, bool> || std::same_as<T, uint64_t>) {
      field = static_cast<T>(TRY(Integer(column)));
    } else if constexpr (std::integral<T>) {
      int64_t number = TRY(Integer(column));
      if (!std::in_range<T>(number)) return Unreadable(column);
      field = static_cast<T>(number);
    } else if constexpr (std::same_as<T, double>) {
      field = Real(column);
    } else if constexpr (std::same_as<T, Time>) {
      field = Time::Parse(Text(column)).value_or({});
    } else {
      field = T(Text(column));
    }
    return {};
  }

  Result<int64_t> Integer(int column) const;
  double Real(int column) const;
  std::string_view Text(int column) const;
  Error Unreadable(int column) const;

  sqlite3_stmt* statement_;
};

enum class Access { kRead, kWrite };

// One SQLite connection. Each statement is prepared once and kept, so SQL texts must come from
// the code and values travel as parameters. A broken uniqueness rule is reported as ErrConflict.
// REQUIRES: external synchronization; a row reader runs no statement itself.
class Connection {
 public:
  using RowReader = std::function<Status(const Row&)>;

  // Enforces foreign keys and waits for other processes' locks; writes nothing to the file.
  static Result<Connection> Open(const std::string& path);
  Status Close();

  // Runs any number of statements without parameters.
  Status RunScript(const std::string& script);

  // Gives the number of rows inserted, changed or deleted.
  Result<int64_t> Change(std::string_view sql, Params params = {});
  Status Exec(std::string_view sql, Params params = {});

  Status EachRow(std::string_view sql, Params params, const RowReader& read);

  // Reads every row with `read(row, record)`.
  template <class T, class Reader>
  Result<std::vector<T>> List(std::string_view sql, Params params, Reader read) {
    std::vector<T> records;
    TRY(EachRow(sql, params, [&](const Row& row) { return read(row, records.emplace_back()); }));
    return records;
  }

  // Reads the row of a query that has one at most; ErrNotFound when it has none.
  template <class T, class Reader>
  Result<T> Get(std::string_view sql, Params params, Reader read) {
    std::vector<T> records = TRY(List<T>(sql, params, read));
    if (records.empty()) return ErrNotFound;
    return std::move(records.front());
  }

  // The same for queries of a single column.
  template <class T>
  Result<std::vector<T>> List(std::string_view sql, Params params = {}) {
    return List<T>(sql, params, ReadColumn<T>);
  }
  template <class T>
  Result<T> Get(std::string_view sql, Params params = {}) {
    return Get<T>(sql, params, ReadColumn<T>);
  }

  // Reads a query of two text columns as keys and values.
  Result<std::map<std::string, std::string>> Map(std::string_view sql, Params params = {});

  Result<bool> HasTable(std::string_view name);

  Status Begin(Access access);
  Status Commit();
  // Does nothing when no transaction is open.
  void Rollback();

  // Commits when `body(*this)` succeeds; rolls back when it fails or throws.
  template <class Body>
  auto Transact(Access access, const Body& body) -> decltype(body(*this)) {
    TRY(Begin(access));
    Defer rollback([this] { Rollback(); });
    auto result = body(*this);
    if (result.ok()) TRY(Commit());
    return result;
  }

 private:
  struct Releaser {
    void operator()(sqlite3* handle) const;
    void operator()(sqlite3_stmt* statement) const;
  };

  explicit Connection(sqlite3* handle) : handle_(handle) {}

  template <class T>
  static Status ReadColumn(const Row& row, T& value) {
    return row.Scan(value);
  }

  Result<sqlite3_stmt*> Prepare(std::string_view sql);
  Status Check(int code) const;

  std::unique_ptr<sqlite3, Releaser> handle_;
  std::map<std::string, std::unique_ptr<sqlite3_stmt, Releaser>, std::less<>> statements_;
};

}  // namespace tormel::store
