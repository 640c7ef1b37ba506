/*
 * Gives each store test a database file in a temporary directory, with all stores sharing one
 * Database and `raw` reading and writing the same file independently. The stores refer to the
 * Database without owning it, so the order of the members and the steps of Reopen keep those
 * references valid. The helpers unwrap results with Must, so tests can use the values directly.
 */
#pragma once

#include "internal/store/audit_log.h"
#include "internal/store/claim_store.h"
#include "internal/store/connection.h"
#include "internal/store/credential_store.h"
#include "internal/store/definition_store.h"
#include "internal/store/network_runtime_store.h"
#include "internal/store/node_store.h"
#include "internal/store/open.h"
#include "internal/store/retired_profile_store.h"
#include "internal/store/role_store.h"
#include "internal/store/runtime_store.h"
#include "internal/store/settings_store.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::store {

using test::FailsAs;
using test::FailsWith;
using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The stores on a real file, and a second connection that looks at the file behind their back.
class StoreFixture : public ::testing::Test {
 protected:
  std::string Text(std::string_view query) { return Must(raw.Get<std::string>(query)); }
  int64_t Count(std::string_view table) {
    // A table name cannot be a bound SQL parameter, so it is formatted into the query.
    return Must(raw.Get<int64_t>(fmt::format("SELECT count(*) FROM {}", table)));
  }
  void Run(const std::string& script) { Must(raw.RunScript(script)); }

  // Takes the Node by value, so the caller's object stays as it was.
  void PutNode(domain::Node node) { Must(nodes.PutNode(ctx, node)); }
  // Opens the file, or another, anew and points every store at it.
  void Reopen() { Reopen(path); }
  void Reopen(const std::string& file) {
    // The old Database goes before the new one opens, so the two never hold the file at once. From
    // here until they are reassigned, the stores refer to a destroyed object; a store added to the
    // fixture needs its own line below. `raw` is not reopened and stays on `path`, even when
    // `file` is another.
    database.reset();
    database = Must(Open(ctx, file));
    nodes = NodeStore(*database);
    definitions = DefinitionStore(*database);
    runtimes = RuntimeStore(*database);
    claims = ClaimStore(*database);
    network_runtimes = NetworkRuntimeStore(*database);
    retired = RetiredProfileStore(*database);
    audit = AuditLog(*database);
    settings = SettingsStore(*database);
    credentials = CredentialStore(*database);
    roles = RoleStore(*database);
  }

  const Context ctx{};
  // Construction follows declaration order: directory, path, Database, then the stores.
  // Destruction runs backwards, so the connections close before the directory object goes.
  test::TempDir dir;
  const std::string path = dir.Path("state.db");
  std::unique_ptr<Database> database = Must(Open(ctx, path));
  NodeStore nodes{*database};
  DefinitionStore definitions{*database};
  RuntimeStore runtimes{*database};
  ClaimStore claims{*database};
  NetworkRuntimeStore network_runtimes{*database};
  RetiredProfileStore retired{*database};
  AuditLog audit{*database};
  SettingsStore settings{*database};
  CredentialStore credentials{*database};
  RoleStore roles{*database};
  // Comes after `database`, whose opening creates the file and its schema.
  Connection raw = Must(Connection::Open(path));
};

// One field of every record.
template <class Records, class Record, class Field>
std::vector<Field> Pluck(const Records& records, Field Record::*field) {
  std::vector<Field> values;
  // Record is deduced from the member pointer, and the order of the records is kept:
  // Pluck(sessions, &Session::User) gives one user per session, duplicates included, and no
  // records give an empty vector.
  for (const Record& record : records) values.push_back(record.*field);
  return values;
}

}  // namespace tormel::store
