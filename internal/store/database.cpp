/*
 * Sends its operations through With, so they take turns on the connection and fail once it is
 * gone.
 */
#include "internal/store/database.h"

#include "internal/store/migrate.h"

namespace tormel::store {

Status Database::Close() {
  // An empty context sets no deadline, so closing waits as long as the running body takes.
  return With(Context(), [this](Connection& db) {
    Status closed = db.Close();
    // Dropped even when closing failed, so later operations, a second Close included, get the
    // closed error.
    connection_.reset();
    return closed;
  });
}

Result<int> Database::Version(const Context& ctx) { return With(ctx, SchemaVersion); }

Status Database::Exec(const Context& ctx, std::string_view sql, Params params) {
  return With(ctx, [&](Connection& db) { return db.Exec(sql, params); });
}

Result<int64_t> Database::Change(const Context& ctx, std::string_view sql, Params params) {
  return With(ctx, [&](Connection& db) { return db.Change(sql, params); });
}

Result<std::map<std::string, std::string>> Database::Map(const Context& ctx, std::string_view sql) {
  return With(ctx, [&](Connection& db) { return db.Map(sql); });
}

}  // namespace tormel::store
