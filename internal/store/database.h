#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "internal/store/connection.h"
#include "internal/store/gate.h"
#include "pkg/base/context.h"
#include "pkg/base/defer.h"

namespace tormel::store {

// Shares one connection between threads. A body has the connection to itself and must use only
// what it is given: going through the Database again would wait for the body to end.
//
// The stores of the concerns (NodeStore, RuntimeStore, AuditLog, ...) are handles on a Database,
// which outlives them; copying one is cheap, and its operations are const since what they change is
// the database, not the handle. Their operations are safe from any thread: they take
// turns on the one connection and each is atomic. An operation whose context ends before its turn
// does nothing and fails with the context's error. Unless its comment says otherwise, an operation
// on a row that is absent fails with ErrNotFound.
class Database {
 public:
  template <class Body>
  using ResultOf = std::invoke_result_t<const Body&, Connection&>;

  explicit Database(Connection connection) : connection_(std::move(connection)) {}

  // Waits for the body that is running; later operations fail. Destroying the database closes it
  // too, without reporting errors.
  Status Close();
  // The version of the database's schema.
  Result<int> Version(const Context& ctx);

  // For a body of one statement, which is atomic by itself.
  template <class Body>
  ResultOf<Body> With(const Context& ctx, const Body& body) {
    TRY(gate_.Enter(ctx));
    Defer leave([this] { gate_.Leave(); });
    if (!connection_) return Error("the state database is closed");
    return body(*connection_);
  }

  // Everything that the body changes is kept, or nothing is.
  template <class Body>
  ResultOf<Body> InTx(const Context& ctx, const Body& body) {
    return With(ctx, [&](Connection& db) { return db.Transact(Access::kWrite, body); });
  }

  // Everything that the body reads is of one moment, whatever other processes write.
  template <class Body>
  ResultOf<Body> InReadTx(const Context& ctx, const Body& body) {
    return With(ctx, [&](Connection& db) { return db.Transact(Access::kRead, body); });
  }

  // Single statements; see Connection.
  Status Exec(const Context& ctx, std::string_view sql, Params params = {});
  Result<int64_t> Change(const Context& ctx, std::string_view sql, Params params = {});
  Result<std::map<std::string, std::string>> Map(const Context& ctx, std::string_view sql);
  template <class T, class... Reader>
  Result<T> Get(const Context& ctx, std::string_view sql, Params params, Reader... read) {
    return With(ctx, [&](Connection& db) { return db.Get<T>(sql, params, read...); });
  }
  template <class T, class Reader>
  Result<std::vector<T>> List(const Context& ctx, std::string_view sql, Params params,
                              Reader read) {
    return With(ctx, [&](Connection& db) { return db.List<T>(sql, params, read); });
  }

 private:
  Gate gate_{1};
  std::optional<Connection> connection_;  // Guarded by gate_; empty once closed.
};

// Turns ErrNotFound into no value.
template <class T>
Result<std::optional<T>> IfFound(Result<T> result) {
  if (result.Is(ErrNotFound)) return std::nullopt;
  return TRY(std::move(result));
}

// The current time as it is stored. Columns that SQL compares hold Time::FormatFixed instead.
inline std::string NowRFC3339() { return Time::Now().Format(); }

}  // namespace tormel::store
