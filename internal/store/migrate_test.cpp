/*
 * Checks that a database created now and one started at version 1 end in the same schema, and that
 * rows, UUIDs and cascading deletes come through the migrations. The schema is read back from
 * SQLite's own catalogue as short strings, so the expected text below pins each table, column and
 * index. The older databases are built by running only the first migrations of the list, filling
 * tables by hand through a second connection, and then letting the fixture open the same file,
 * which applies the rest.
 */
#include "internal/store/migrate.h"

#include <set>

#include "internal/store/store_fixture.h"
#include "pkg/base/text.h"

namespace tormel::store {
namespace {

// By table: each column's name and type, "!" for NOT NULL, "=" and its default, and "->" and the
// table whose rows take it with them.
std::map<std::string, std::string> Columns(Connection& db) {
  return Must(db.Map(R"sql(
    SELECT t.name, group_concat(
      c.name || ' ' || c.type || iif(c."notnull", '!', '') || coalesce('=' || c.dflt_value, '') ||
      coalesce((SELECT ' ->' || k."table" FROM pragma_foreign_key_list(t.name) k
                WHERE k."from" = c.name AND k."to" = 'id' AND k.on_delete = 'CASCADE'), ''), ', ')
    FROM sqlite_master t, pragma_table_info(t.name) c
    WHERE t.type = 'table' AND t.name NOT LIKE 'sqlite%' GROUP BY t.name)sql"));
}

std::vector<std::string> Indexes(Connection& db) {
  // Origin 'pk' is the index behind a primary key and 'u' the one behind a UNIQUE constraint;
  // SQLite makes up the names of both, so they are left out. An index from a CREATE INDEX
  // statement is listed by name. An INTEGER PRIMARY KEY has no index of its own, which is why
  // schema_migrations has no line in the expected list and audit_events has no key line.
  return Must(db.List<std::string>(R"sql(
    SELECT t.name || ' ' ||
      CASE i.origin WHEN 'pk' THEN 'key' WHEN 'u' THEN 'unique'
                    ELSE iif(i."unique", 'unique ', '') || i.name END ||
      ' (' || (SELECT group_concat(name, ', ') FROM pragma_index_info(i.name)) || ')' ||
      iif(i.partial, ' partial', '')
    FROM sqlite_master t, pragma_index_list(t.name) i WHERE t.type = 'table')sql"));
}

using MigrateTest = StoreFixture;

// A new migration that changes a table or an index has to be matched by a change to the text here.
// Columns are listed in table order, so one added by ALTER TABLE comes last, whatever its subject.
TEST_F(MigrateTest, FinalSchemaIsTheFileFormat) {
  const std::map<std::string, std::string> columns = {
      {"activations",
       "execution_space_id TEXT ->execution_spaces, instance_token TEXT!, claimed_at TEXT!"},
      {"audit_events",
       "id INTEGER, occurred_at TEXT!, actor TEXT!, action TEXT!, subject_kind TEXT!, subject_id "
       "TEXT!, outcome TEXT!, detail TEXT!=''"},
      {"execution_space_profiles",
       "id TEXT, node_id TEXT! ->nodes, name TEXT!, spec TEXT!, created_at TEXT!, updated_at "
       "TEXT!"},
      {"execution_spaces",
       "id TEXT, node_id TEXT! ->nodes, name TEXT!, execution_space_id INTEGER!, profile_id "
       "TEXT!='', autostart INTEGER!=0, desired_state TEXT!, spec TEXT!, created_at TEXT!, "
       "updated_at TEXT!, lock TEXT!=''"},
      {"external_networks",
       "id TEXT, node_id TEXT! ->nodes, name TEXT!, kind TEXT!, bridge TEXT!='', uuid TEXT!='', "
       "description TEXT!='', host_interface TEXT!=''"},
      {"internal_network_runtimes",
       "node_id TEXT! ->nodes, name TEXT!, pid INTEGER!=0, start_ticks INTEGER!=0, updated_at "
       "TEXT!"},
      {"internal_networks",
       "id TEXT, node_id TEXT! ->nodes, name TEXT!, segment INTEGER!, uuid TEXT!='', description "
       "TEXT!='', mtu INTEGER!=0"},
      {"nodes",
       "id TEXT, name TEXT!, description TEXT!='', host TEXT!, total_vcpu_capacity INTEGER!, "
       "total_memory_bytes INTEGER!, created_at TEXT!, updated_at TEXT!, vsap_enabled INTEGER!=0, "
       "vsap_cpus TEXT!='', vsap_threads INTEGER!=0, uuid TEXT!='', kind TEXT!='local', "
       "management_address TEXT!='', management_port INTEGER!=0, tormel_version TEXT!='', "
       "architecture TEXT!='', detected_cpus INTEGER!=0, detected_memory_bytes INTEGER!=0, "
       "capabilities TEXT!='[]', connection_status TEXT!='unknown', last_seen TEXT!='', last_error "
       "TEXT!='', management_token TEXT!='', interfaces TEXT!='[]', rated_mips_per_vcpu REAL!=0"},
      {"password_resets",
       "token_sha256 TEXT, username TEXT!, created_at TEXT!, expires_at TEXT!, used_at TEXT, "
       "requested_from TEXT!=''"},
      {"role_assignments",
       "username TEXT!, role TEXT!, scope TEXT!='everything', created_at TEXT!, created_by "
       "TEXT!=''"},
      {"runtimes",
       "execution_space_id TEXT ->execution_spaces, qmp_socket TEXT!='', console_socket TEXT!='', "
       "pid INTEGER!=0, start_ticks INTEGER!=0, instance_token TEXT!='', observed_state "
       "TEXT!='unknown', last_error TEXT!='', updated_at TEXT!, state_changed_at TEXT!='', "
       "applied_spec TEXT!='', loaded_from_medium INTEGER!=0"},
      {"schema_migrations", "version INTEGER, name TEXT!, applied_at TEXT!"},
      {"sessions",
       "token_hash TEXT, username TEXT!, source TEXT!='', created_at TEXT!, last_used_at TEXT!, "
       "expires_at TEXT!"},
      {"settings", "key TEXT, value TEXT!, updated_at TEXT!=''"},
      {"storage_pools",
       "id TEXT, node_id TEXT! ->nodes, name TEXT!, kind TEXT!, path TEXT!, portal TEXT!='', "
       "target TEXT!='', initiator TEXT!='', auth_user TEXT!='', password TEXT!='', options "
       "TEXT!=''"},
      {"system_load_profiles",
       "id TEXT, node_id TEXT! ->nodes, name TEXT!, spec TEXT!, created_at TEXT!, updated_at "
       "TEXT!"},
      {"user_profiles", "username TEXT, email TEXT!='', updated_at TEXT!"},
  };
  EXPECT_THAT(Columns(raw), ::testing::ContainerEq(columns));
  // The order in which the catalogue returns indexes does not matter, but an extra or a missing
  // one fails the test.
  EXPECT_THAT(Indexes(raw), ::testing::UnorderedElementsAreArray({
                                "activations key (execution_space_id)",
                                "activations unique (instance_token)",
                                "audit_events audit_events_subject (subject_kind, subject_id, id)",
                                "execution_space_profiles key (id)",
                                "execution_space_profiles unique (node_id, name)",
                                "execution_spaces key (id)",
                                "execution_spaces unique (node_id, execution_space_id)",
                                "execution_spaces unique (node_id, name)",
                                "external_networks key (id)",
                                "external_networks unique (node_id, name)",
                                "internal_network_runtimes key (node_id, name)",
                                "internal_networks key (id)",
                                "internal_networks unique (node_id, name)",
                                "internal_networks unique (node_id, segment)",
                                "nodes key (id)",
                                "nodes unique (name)",
                                "nodes unique nodes_uuid (uuid) partial",
                                "password_resets key (token_sha256)",
                                "password_resets password_resets_user (username)",
                                "role_assignments key (username, role, scope)",
                                "role_assignments role_assignments_user (username)",
                                "runtimes key (execution_space_id)",
                                "sessions key (token_hash)",
                                "sessions sessions_expiry (expires_at)",
                                "settings key (key)",
                                "storage_pools key (id)",
                                "storage_pools unique (node_id, name)",
                                "system_load_profiles key (id)",
                                "system_load_profiles unique (node_id, name)",
                                "user_profiles key (username)",
                            }));
}

TEST_F(MigrateTest, FailedMigrationLeavesThePreviousVersionAndIsResumed) {
  std::string other = dir.Path("other.db");
  Connection db = Must(Connection::Open(other));
  // Only version 1 is applied here, so that the Open below has to run the others and meets the
  // obstacle on its way.
  Must(Migrate(ctx, db, Migrations().first(1)));
  // In the way of the last statement of migration 13.
  Must(db.RunScript("CREATE INDEX password_resets_user ON settings (value)"));

  // Index names are unique across a whole SQLite database, so an index on settings is enough to
  // block one of the same name on another table.
  EXPECT_THAT(Open(ctx, other), FailsWith("migration 13 (settings-users-password-resets): index "
                                          "password_resets_user already exists"));
  // The migrations up to 12 each committed on their own and stay, while 13 is rolled back as a
  // whole, including the statements that had succeeded before the last one.
  EXPECT_EQ(Must(SchemaVersion(db)), 12);
  EXPECT_FALSE(Must(db.HasTable("user_profiles")));

  Must(db.RunScript("DROP INDEX password_resets_user"));
  // With the obstacle gone, a second Open continues after version 12 and reaches the end; scripts
  // that were already applied are not run again.
  EXPECT_EQ(Must(Must(Open(ctx, other))->Version(ctx)), 18);
}

// The description contains the old key name dwek_count on purpose: renaming must change the key
// and leave the same word alone inside a value.
constexpr char kOldDefinition[] =
    R"({"id":"p1","system_id":"s1","name":"old","description":"its dwek_count","partition_id":7,)"
    R"("machine_version":"brodane-ccw-0.1","dwek_count":3,"desired_state":"active"})";
// What a rewritten definition must look like, letter for letter: system_id, partition_id and
// dwek_count have new key names, the prefix of machine_version has changed, and the order of the
// keys and the description are as before.
constexpr char kRenamedDefinition[] =
    R"({"id":"p1","node_id":"s1","name":"old","description":"its dwek_count",)"
    R"("execution_space_id":7,"machine_version":"tormel-ccw-0.1","vcpus":3,)"
    R"("desired_state":"active"})";

// Rows as version 1 wrote them, in a database that has since been brought to some later version.
class EarlierVersionTest : public StoreFixture, public ::testing::WithParamInterface<int> {
 protected:
  EarlierVersionTest() {
    Must(Migrate(ctx, old, Migrations().first(1)));
    // The inserts name no columns, so they fit only the tables as version 1 left them and must run
    // before any later migration. Each @ stands for the old definition, which keeps the JSON out
    // of the SQL; no other @ may appear in the text.
    Must(old.RunScript(ReplaceAll(R"sql(
      INSERT INTO systems VALUES ('s1', 'first', '', 'h1', 8, 1024, 't', 't'),
                                 ('s2', 'second', '', 'h2', 4, 512, 't', 't');
      INSERT INTO storage_pools VALUES ('pool1', 's1', 'default', 'dir', '/srv');
      INSERT INTO external_networks VALUES ('e1', 's1', 'lan', 'bridge', 'br0');
      INSERT INTO internal_networks VALUES ('i1', 's1', 'lab', 5), ('i2', 's1', 'qa', 6);
      INSERT INTO partitions VALUES ('p1', 's1', 'old', 7, '', 0, 'active', '@', 't', 't');
      INSERT INTO partition_profiles VALUES ('f1', 's1', 'small', '@', 't', 't');
      INSERT INTO system_load_profiles VALUES ('f2', 's1', 'boot', '@', 't', 't');
      INSERT INTO runtimes VALUES ('p1', 'q', 'c', 41, 42, 'token', 'running', '', 't');
      INSERT INTO activations VALUES ('p1', 'token', 't');
      INSERT INTO audit_events VALUES (9, 't', 'ann', 'activate', 'partition', 'p1', 'success', '');
      INSERT INTO settings VALUES ('local_node_id', 's1');)sql",
                                  "@", kOldDefinition)));
    // The switch row can only be written while its table still has the name qor_runtimes, so the
    // database stops at version 3 for it before going on. The tests look for it later in
    // internal_network_runtimes.
    if (HasSwitchRow()) {
      Must(Migrate(ctx, old, Migrations().first(3)));
      Must(old.RunScript("INSERT INTO qor_runtimes VALUES ('s1', 'lab', 51, 52, 't')"));
    }
    // Migrate skips versions that are already recorded, so this adds nothing for 1 and 3, and
    // brings 9 and 18 up to their version.
    Must(Migrate(ctx, old, Migrations().first(GetParam())));
    // The fixture's stores now work on the old file, which opening brings to the latest version.
    // For parameter 18 there is no migration left to apply.
    Reopen(old_path);
  }

  bool HasSwitchRow() const { return GetParam() >= 3; }
  std::vector<std::string> UUIDs() {
    return Must(
        old.List<std::string>("SELECT uuid FROM nodes UNION ALL SELECT uuid FROM external_networks"
                              " UNION ALL SELECT uuid FROM internal_networks"));
  }

  // The order of these two members matters, since the connection opens the path above it. Both are
  // ready before the constructor body runs, and the connection stays open next to the fixture's
  // own, so the tests can look at the file directly.
  const std::string old_path = dir.Path("old.db");
  Connection old = Must(Connection::Open(old_path));
};

// Version 1 goes through all the later migrations, 3 is the first with a switch row, 9 lies in
// between, and 18 is already at the end.
INSTANTIATE_TEST_SUITE_P(From, EarlierVersionTest, ::testing::Values(1, 3, 9, 18));

TEST_P(EarlierVersionTest, RowsSurviveUnderTheirNewNames) {
  EXPECT_EQ(Must(database->Version(ctx)), 18);
  // However far the database had come, its tables must end up the same as the fixture's, down to
  // the order of the columns.
  EXPECT_EQ(Columns(old), Columns(raw));

  domain::Node node = Must(nodes.GetNode(ctx, "s1"));
  EXPECT_EQ(node.Kind, domain::kNodeLocal);
  EXPECT_EQ(node.TotalVCPUCapacity, 8);
  EXPECT_EQ(node.StoragePools.at(0).Path, "/srv");
  EXPECT_EQ(node.ExternalNetworks.at(0).Bridge, "br0");
  EXPECT_EQ(node.InternalNetworks.at(0).Segment, 5);

  // Compared as text and not as parsed JSON, so a change in key order or in the description would
  // show.
  EXPECT_EQ(Must(old.Get<std::string>("SELECT spec FROM execution_spaces")), kRenamedDefinition);
  EXPECT_EQ(Must(definitions.GetExecutionSpace(ctx, "p1")).VCPUs, 3);
  // Both profiles were stored with the same old definition, but only one is expected in the new
  // form; the other must come back untouched.
  EXPECT_THAT(Pluck(Must(retired.RetiredProfiles(ctx)), &RetiredProfile::Spec),
              ElementsAre(kRenamedDefinition, kOldDefinition));

  domain::Runtime runtime = Must(runtimes.GetRuntime(ctx, "p1"));
  EXPECT_EQ(runtime.PID, 41);
  // Version 1 had no columns for the time of the last state change or for the applied definition.
  // Their empty defaults must read as a zero time and as no definition, not as an error.
  EXPECT_TRUE(runtime.StateChangedAt.IsZero());
  EXPECT_FALSE(Must(runtimes.GetAppliedDefinition(ctx, "p1")));
  EXPECT_EQ(Must(claims.ListActivations(ctx)).at("p1"), "token");
  EXPECT_EQ(Must(audit.ListAudit(ctx, "p1", 1)).at(0).ID, 9);
  EXPECT_EQ(Must(settings.GetSetting(ctx, "local_node_id")), "s1");
  if (HasSwitchRow()) {
    EXPECT_EQ(Must(network_runtimes.GetInternalNetworkRuntime(ctx, "s1", "lab")).StartTicks, 52);
  }

  std::vector<std::string> uuids = UUIDs();
  // The set drops duplicates, so a size of five proves that the two nodes, one external and two
  // internal networks each got a UUID of their own. The usual text form of a UUID has 36
  // characters.
  EXPECT_THAT(std::set(uuids.begin(), uuids.end()),
              ::testing::AllOf(::testing::SizeIs(5), ::testing::Each(::testing::SizeIs(36))));
  // Opening again must leave the UUIDs alone, because only rows with an empty one are given a new
  // one.
  Reopen(old_path);
  EXPECT_EQ(UUIDs(), uuids);
}

// Renaming a table or a column can break the foreign keys that refer to it, so the cascades are
// tried on migrated files too. The Execution Space has to go first, as DeleteNode refuses a Node
// that still holds one; its runtime and activation go with it, and the other tables are emptied by
// deleting the Node. The second node, s2, owns no rows in these tables, so each count must be
// exactly zero.
TEST_P(EarlierVersionTest, DeletingStillCascadesAfterTheRenames) {
  ASSERT_OK(definitions.DeleteExecutionSpace(ctx, "p1"));
  ASSERT_OK(nodes.DeleteNode(ctx, "s1"));
  for (const char* table :
       {"runtimes", "activations", "storage_pools", "external_networks", "internal_networks",
        "internal_network_runtimes", "execution_space_profiles", "system_load_profiles"}) {
    EXPECT_EQ(Must(old.Get<int>(fmt::format("SELECT count(*) FROM {}", table))), 0) << table;
  }
}

}  // namespace
}  // namespace tormel::store
