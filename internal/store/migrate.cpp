/*
 * Brings a database up to the last migration in the list, and fills in missing UUIDs as a step of
 * its own. The schema_migrations table holds the progress: Migrate creates it if needed, reads its
 * highest version and hands each newer migration to Apply. A script and its version row commit
 * together, so a run that stops halfway can be started again.
 */
#include "internal/store/migrate.h"

#include "internal/store/database.h"
#include "pkg/base/random.h"

namespace tormel::store {
namespace {

constexpr char kCreateMigrationTable[] = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version    INTEGER PRIMARY KEY,
  name       TEXT NOT NULL,
  applied_at TEXT NOT NULL
))sql";

Status Apply(const Context& ctx, Connection& db, const Migration& migration) {
  const auto& [version, name, script] = migration;
  TRY(ctx.Check().Wrap("migration {}", version));
  TRY(db.Begin(Access::kWrite).Wrap("migration {}", version));
  // Covers the early returns below: a script that fails halfway leaves neither its tables nor a
  // version row.
  Defer rollback([&] { db.Rollback(); });
  TRY(db.RunScript(script).Wrap("migration {} ({})", version, name));
  TRY(db.Exec("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)",
              {version, name, NowRFC3339()})
          .Wrap("migration {}: recording version", version));
  return db.Commit().Wrap("migration {}: commit", version);
}

Status AssignUUIDs(Connection& db, std::string_view table, std::string_view noun) {
  auto ids = TRY(db.List<std::string>(fmt::format("SELECT id FROM {} WHERE uuid = ''", table))
                     .Wrap("reading {} without a uuid", table));
  std::string assign = fmt::format("UPDATE {} SET uuid = ? WHERE id = ? AND uuid = ''", table);
  // The ids were read in full before the first update, and the repeated test for an empty uuid
  // keeps a value set since then.
  for (const std::string& id : ids) {
    TRY(db.Exec(assign, {NewUUID(), id}).Wrap("assigning a uuid to {} {}", noun, id));
  }
  return {};
}

}  // namespace

Result<int> SchemaVersion(Connection& db) {
  if (!TRY(db.HasTable("schema_migrations"))) return 0;
  return db.Get<int>("SELECT coalesce(max(version), 0) FROM schema_migrations");
}

Status Migrate(const Context& ctx, Connection& db, std::span<const Migration> migrations) {
  TRY(db.RunScript(kCreateMigrationTable).Wrap("creating migration table"));
  int current = TRY(SchemaVersion(db).Wrap("reading schema version"));
  // The list must be in ascending order, since current is read once: with 12 recorded, 13 and
  // later run as listed.
  for (const Migration& migration : migrations) {
    if (migration.version > current) TRY(Apply(ctx, db, migration));
  }
  return {};
}

Status CompleteUUIDs(Connection& db) {
  TRY(AssignUUIDs(db, "external_networks", "network"));
  TRY(AssignUUIDs(db, "internal_networks", "network"));
  return AssignUUIDs(db, "nodes", "node");
}

}  // namespace tormel::store
