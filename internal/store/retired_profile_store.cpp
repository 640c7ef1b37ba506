/*
 * Lists and drops the retired profile tables, whether or not they still exist. One constant table
 * of names drives both operations, and each runs in a single transaction, so a listing shows all
 * the tables as of one moment.
 */
#include "internal/store/retired_profile_store.h"

namespace tormel::store {
namespace {

// `name` is put into the SQL as text, since SQL cannot bind a table name as a parameter; it must
// stay a constant of this code.
struct RetiredTable {
  std::string_view name;
  std::string_view kind;
};

// The order here is the order of the listing; names are sorted only within a table.
constexpr RetiredTable kRetiredTables[] = {
    {"execution_space_profiles", "execution-space"},
    {"system_load_profiles", "system-load"},
};

Status AppendProfiles(Connection& db, const RetiredTable& table,
                      std::vector<RetiredProfile>& profiles) {
  // Selecting from a missing table would be an error, so a dropped one simply adds no rows.
  if (!TRY(db.HasTable(table.name))) return {};
  return db.EachRow(fmt::format("SELECT id, node_id, name, spec FROM {} ORDER BY name", table.name),
                    {}, [&](const Row& row) {
                      RetiredProfile& profile = profiles.emplace_back();
                      profile.Kind = table.kind;
                      return row.Scan(profile.ID, profile.NodeID, profile.Name, profile.Spec);
                    });
}

}  // namespace

Result<std::vector<RetiredProfile>> RetiredProfileStore::RetiredProfiles(const Context& ctx) const {
  return database_->InReadTx(ctx, [](Connection& db) -> Result<std::vector<RetiredProfile>> {
    std::vector<RetiredProfile> profiles;
    for (const RetiredTable& table : kRetiredTables) TRY(AppendProfiles(db, table, profiles));
    return profiles;
  });
}

Status RetiredProfileStore::DropProfileTables(const Context& ctx) const {
  return database_->InTx(ctx, [](Connection& db) -> Status {
    for (const RetiredTable& table : kRetiredTables) {
      TRY(db.RunScript(fmt::format("DROP TABLE IF EXISTS {}", table.name))
              .Wrap("dropping {}", table.name));
    }
    return {};
  });
}

}  // namespace tormel::store
