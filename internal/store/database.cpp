#include "internal/store/database.h"

namespace tormel::store {

Status Database::Close() {
  return With(Context(), [this](Connection& db) {
    Status closed = db.Close();
    connection_.reset();
    return closed;
  });
}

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
