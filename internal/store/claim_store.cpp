/*
 * Keeps each activation claim as a row, so that the table's constraints decide who wins and no
 * prior read is needed. Claiming inserts, releasing deletes, and a lost race shows up as a failed
 * insert.
 */
#include "internal/store/claim_store.h"

namespace tormel::store {

Status ClaimStore::ClaimActivation(const Context& ctx, std::string_view id,
                                   std::string_view token) const {
  Status inserted = database_->Exec(
      ctx,
      "INSERT INTO activations (execution_space_id, instance_token, claimed_at) VALUES (?, ?, ?)",
      {id, token, NowRFC3339()});
  // Other failures, such as the broken foreign key of an undefined Execution Space, pass through
  // unchanged.
  if (inserted.Is(ErrConflict)) return Errorf("{}: {}", ErrAlreadyActive, id);
  return inserted;
}

Status ClaimStore::ReleaseActivation(const Context& ctx, std::string_view id) const {
  return database_->Exec(ctx, "DELETE FROM activations WHERE execution_space_id = ?", {id});
}

Result<std::map<std::string, std::string>> ClaimStore::ListActivations(const Context& ctx) const {
  return database_->Map(ctx, "SELECT execution_space_id, instance_token FROM activations");
}

Result<bool> ClaimStore::ReleaseActivationIf(const Context& ctx, std::string_view id,
                                             std::string_view token) const {
  // Comparing the token and deleting are one statement, so no new claim can slip in between.
  int64_t released = TRY(database_->Change(
      ctx, "DELETE FROM activations WHERE execution_space_id = ? AND instance_token = ?",
      {id, token}));
  return released > 0;
}

}  // namespace tormel::store
