/*
 * Keeps each Execution Space as one row: the definition as JSON in `spec`, with some of its values
 * repeated in columns for SQL to compare and sort. The Node and the lock are taken from their
 * columns, whatever the JSON says. Reads fetch the raw texts in one statement and parse them
 * afterwards. Changes that depend on what is stored read and write inside one InTx, so no other
 * writer gets in between.
 */
#include "internal/store/definition_store.h"

#include "pkg/base/json_form.h"

namespace tormel::store {
namespace {

using domain::ExecutionSpace;

// The lock has a column of its own, so that rewriting a definition cannot drop a lock placed since
// it was read.
constexpr std::string_view kUpsertDefinition = R"sql(
INSERT INTO execution_spaces (id, node_id, name, execution_space_id, autostart, desired_state, spec,
                              created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT (id) DO UPDATE SET
  name = excluded.name, execution_space_id = excluded.execution_space_id,
  autostart = excluded.autostart, desired_state = excluded.desired_state, spec = excluded.spec,
  updated_at = excluded.updated_at)sql";

// A definition and its lock as one read found them; parsed after the connection is given back.
struct StoredDefinition {
  std::string id;
  std::string node_id;
  std::string spec;
  // JSON of the lock, or empty text when there is none.
  std::string lock;
};

// `clauses` becomes part of the SQL, so it must be fixed text, with values passed through `?`. The
// column order must match the Scan in ReadStored, which goes by position.
std::string SelectStored(std::string_view clauses) {
  return fmt::format("SELECT id, node_id, spec, lock FROM execution_spaces {}", clauses);
}

Status ReadStored(const Row& row, StoredDefinition& stored) {
  return row.Scan(stored.id, stored.node_id, stored.spec, stored.lock);
}

// The column decides the Node: earlier versions let the JSON drift away from it.
Result<ExecutionSpace> ParseWithoutLock(const StoredDefinition& stored) {
  ExecutionSpace definition = TRY(json::Decode<ExecutionSpace>(stored.spec));
  definition.NodeID = stored.node_id;
  // A lock inside the JSON does not count. Clearing it here also keeps SetDesiredState from
  // writing one back.
  definition.Lock.reset();
  return definition;
}

// `unreadable` introduces an error in the definition only; an error in the lock names the row by
// itself.
Result<ExecutionSpace> Parse(const StoredDefinition& stored, std::string_view unreadable) {
  ExecutionSpace definition = TRY(ParseWithoutLock(stored).Wrap("{}", unreadable));
  if (!stored.lock.empty()) {
    definition.Lock = TRY(json::Decode<domain::Lock>(stored.lock)
                              .Wrap("Execution Space {}: stored lock is unreadable", stored.id));
  }
  return definition;
}

Result<std::vector<ExecutionSpace>> ParseAll(const std::vector<StoredDefinition>& rows,
                                             std::string_view unreadable) {
  std::vector<ExecutionSpace> definitions;
  definitions.reserve(rows.size());
  // One unreadable row fails the whole list, so a caller never mistakes a partial list for a full
  // one.
  for (const StoredDefinition& row : rows) definitions.push_back(TRY(Parse(row, unreadable)));
  return definitions;
}

std::string UnreadableDefinition(std::string_view id) {
  return fmt::format("Execution Space {}: stored definition is unreadable", id);
}

// An absent row fails with ErrNotFound, while an unlocked one gives empty text. SetLock and
// ClearLock rely on that difference.
Result<std::string> ReadLockText(Connection& db, std::string_view id) {
  return db.Get<std::string>("SELECT lock FROM execution_spaces WHERE id = ?", {id});
}

Status WriteLockText(Connection& db, std::string_view id, std::string_view text) {
  return db.Exec("UPDATE execution_spaces SET lock = ?, updated_at = ? WHERE id = ?",
                 {text, NowRFC3339(), id});
}

// A lock that cannot be read has no holder, so anyone may replace or lift it.
Status RefuseOtherHolder(std::string_view lock_text, std::string_view holder,
                         std::string_view operation) {
  Result<domain::Lock> lock = json::Decode<domain::Lock>(lock_text);
  // Empty text does not decode either, so an unlocked row passes here too. A holder passes its own
  // lock and may thus replace it with a new reason.
  if (!lock.ok() || lock->Holder == holder) return {};
  return domain::LockedError{std::string(operation), *lock}.ToError();
}

}  // namespace

Status DefinitionStore::PutExecutionSpace(const Context& ctx,
                                          const ExecutionSpace& definition) const {
  ExecutionSpace stored = definition;
  // Keeps the caller's lock out of the JSON. The upsert does not name the lock column, so a stored
  // lock stays as it is.
  stored.Lock.reset();
  return database_->InTx(ctx, [&](Connection& db) -> Status {
    // A missing row is the normal case for a new definition, which keeps the caller's Node. For an
    // existing row the stored Node wins: a space stored on A and put with B is written with A in
    // both the column and the JSON.
    auto home = TRY(IfFound(
        db.Get<std::string>("SELECT node_id FROM execution_spaces WHERE id = ?", {stored.ID})));
    if (home) stored.NodeID = *home;
    std::string now = NowRFC3339();
    // `now` fills both timestamps of a new row. On an update only updated_at is taken over, so the
    // creation time survives. The upsert resolves a clash of `id` alone; a name or number taken on
    // the Node still fails as a conflict.
    return db.Exec(kUpsertDefinition,
                   {stored.ID, stored.NodeID, stored.Name, stored.ExecutionSpaceID,
                    stored.Autostart, stored.DesiredState, json::Encode(stored), now, now});
  });
}

Result<ExecutionSpace> DefinitionStore::GetExecutionSpace(const Context& ctx,
                                                          std::string_view id) const {
  auto row =
      TRY(database_->Get<StoredDefinition>(ctx, SelectStored("WHERE id = ?"), {id}, ReadStored));
  return Parse(row, UnreadableDefinition(id));
}

Result<std::vector<ExecutionSpace>> DefinitionStore::ListExecutionSpaces(
    const Context& ctx, std::string_view node_id) const {
  auto rows = TRY(database_->List<StoredDefinition>(
      ctx, SelectStored("WHERE node_id = ? ORDER BY execution_space_id"), {node_id}, ReadStored));
  return ParseAll(rows, "a stored Execution Space is unreadable");
}

Result<std::vector<ExecutionSpace>> DefinitionStore::ListAllExecutionSpaces(
    const Context& ctx) const {
  auto rows = TRY(database_->List<StoredDefinition>(
      ctx, SelectStored("ORDER BY node_id, execution_space_id"), {}, ReadStored));
  return ParseAll(rows, "stored Execution Space definition is unreadable");
}

Status DefinitionStore::DeleteExecutionSpace(const Context& ctx, std::string_view id) const {
  int64_t deleted = TRY(database_->Change(ctx, "DELETE FROM execution_spaces WHERE id = ?", {id}));
  // A DELETE that matches nothing succeeds in SQL, so the count is what reveals an absent row.
  if (deleted == 0) return ErrNotFound;
  return {};
}

Status DefinitionStore::SetDesiredState(const Context& ctx, std::string_view id,
                                        const domain::DesiredState& state) const {
  return database_->InTx(ctx, [&](Connection& db) -> Status {
    auto row = TRY(db.Get<StoredDefinition>(SelectStored("WHERE id = ?"), {id}, ReadStored));
    // An unreadable definition ends the transaction before anything is written. The lock is not
    // parsed, so a broken one does not stop a change of state.
    ExecutionSpace definition = TRY(ParseWithoutLock(row).Wrap("{}", UnreadableDefinition(id)));
    definition.DesiredState = state;
    // The state is held in the column and in the JSON, and both must change together.
    return db.Exec(
        "UPDATE execution_spaces SET desired_state = ?, spec = ?, updated_at = ? WHERE id = ?",
        {state, json::Encode(definition), NowRFC3339(), id});
  });
}

Status DefinitionStore::SetLock(const Context& ctx, std::string_view id,
                                const domain::Lock& lock) const {
  return database_->InTx(ctx, [&](Connection& db) -> Status {
    // Read in the same transaction as the write; otherwise two holders could both find the row
    // unlocked and the later would replace the earlier's lock.
    std::string held = TRY(ReadLockText(db, id));
    TRY(RefuseOtherHolder(held, lock.Holder, "lock it"));
    return WriteLockText(db, id, json::Encode(lock));
  });
}

Status DefinitionStore::ClearLock(const Context& ctx, std::string_view id, std::string_view holder,
                                  bool force) const {
  return database_->InTx(ctx, [&](Connection& db) -> Status {
    std::string held = TRY(ReadLockText(db, id));
    // Lifting a lock that is not there succeeds for anyone and leaves updated_at alone. An absent
    // row has already failed above, with or without `force`.
    if (held.empty()) return {};
    if (!force) TRY(RefuseOtherHolder(held, holder, "unlock it"));
    return WriteLockText(db, id, "");
  });
}

}  // namespace tormel::store
