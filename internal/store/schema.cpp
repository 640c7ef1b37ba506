/*
 * Keeps the schema as a list of SQL scripts, each with a version and a name, and hands the list
 * out as a span; nothing here runs them. The shape of a table is the sum of the entries that touch
 * it, read in order: `runtimes` is created in 1, gains a column in 2, has its key renamed in 4 and
 * gains more columns in 10 and 15. A script can therefore use only the names that hold at its
 * point, such as `systems` before the renames in 4 and `nodes` after them.
 */
#include "internal/store/schema.h"

namespace tormel::store {
namespace {

// Versions run from 1 to 18 without a gap. Each column added to an existing table is NOT NULL with
// a default, because SQLite requires one there and existing rows take that value. Entry 4 renames
// tables before columns, so its later statements use the new table names. It also rewrites keys
// inside the JSON of `spec` as plain text; the quotes are part of the search string, so only a
// whole quoted word matches: {"partition_id":3,"dwek_count":2} becomes
// {"execution_space_id":3,"vcpus":2}. The numeric ID of an Execution Space is unique within its
// node, not across nodes.
constexpr Migration kMigrations[] = {
    {1, "initial", R"sql(
CREATE TABLE systems (
  id                  TEXT PRIMARY KEY,
  name                TEXT NOT NULL UNIQUE,
  description         TEXT NOT NULL DEFAULT '',
  host                TEXT NOT NULL,
  total_dwek_capacity INTEGER NOT NULL,
  total_memory_bytes  INTEGER NOT NULL,
  created_at          TEXT NOT NULL,
  updated_at          TEXT NOT NULL
);
CREATE TABLE storage_pools (
  id        TEXT PRIMARY KEY,
  system_id TEXT NOT NULL REFERENCES systems(id) ON DELETE CASCADE,
  name      TEXT NOT NULL,
  kind      TEXT NOT NULL,
  path      TEXT NOT NULL,
  UNIQUE (system_id, name)
);
CREATE TABLE external_networks (
  id        TEXT PRIMARY KEY,
  system_id TEXT NOT NULL REFERENCES systems(id) ON DELETE CASCADE,
  name      TEXT NOT NULL,
  kind      TEXT NOT NULL,
  bridge    TEXT NOT NULL DEFAULT '',
  UNIQUE (system_id, name)
);
CREATE TABLE internal_networks (
  id        TEXT PRIMARY KEY,
  system_id TEXT NOT NULL REFERENCES systems(id) ON DELETE CASCADE,
  name      TEXT NOT NULL,
  segment   INTEGER NOT NULL,
  UNIQUE (system_id, name),
  UNIQUE (system_id, segment)
);
CREATE TABLE partitions (
  id            TEXT PRIMARY KEY,
  system_id     TEXT NOT NULL REFERENCES systems(id) ON DELETE CASCADE,
  name          TEXT NOT NULL,
  partition_id  INTEGER NOT NULL,
  profile_id    TEXT NOT NULL DEFAULT '',
  autostart     INTEGER NOT NULL DEFAULT 0,
  desired_state TEXT NOT NULL,
  spec          TEXT NOT NULL,
  created_at    TEXT NOT NULL,
  updated_at    TEXT NOT NULL,
  UNIQUE (system_id, name),
  UNIQUE (system_id, partition_id)
);
CREATE TABLE partition_profiles (
  id         TEXT PRIMARY KEY,
  system_id  TEXT NOT NULL REFERENCES systems(id) ON DELETE CASCADE,
  name       TEXT NOT NULL,
  spec       TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (system_id, name)
);
CREATE TABLE system_load_profiles (
  id         TEXT PRIMARY KEY,
  system_id  TEXT NOT NULL REFERENCES systems(id) ON DELETE CASCADE,
  name       TEXT NOT NULL,
  spec       TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (system_id, name)
);
CREATE TABLE runtimes (
  partition_id   TEXT PRIMARY KEY REFERENCES partitions(id) ON DELETE CASCADE,
  qmp_socket     TEXT NOT NULL DEFAULT '',
  console_socket TEXT NOT NULL DEFAULT '',
  pid            INTEGER NOT NULL DEFAULT 0,
  start_ticks    INTEGER NOT NULL DEFAULT 0,
  instance_token TEXT NOT NULL DEFAULT '',
  observed_state TEXT NOT NULL DEFAULT 'unknown',
  last_error     TEXT NOT NULL DEFAULT '',
  updated_at     TEXT NOT NULL
);
-- The primary key is what refuses a second activation.
CREATE TABLE activations (
  partition_id   TEXT PRIMARY KEY REFERENCES partitions(id) ON DELETE CASCADE,
  instance_token TEXT NOT NULL UNIQUE,
  claimed_at     TEXT NOT NULL
);
CREATE TABLE audit_events (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  occurred_at  TEXT NOT NULL,
  actor        TEXT NOT NULL,
  action       TEXT NOT NULL,
  subject_kind TEXT NOT NULL,
  subject_id   TEXT NOT NULL,
  outcome      TEXT NOT NULL,
  detail       TEXT NOT NULL DEFAULT ''
);
CREATE INDEX audit_events_subject ON audit_events (subject_kind, subject_id, id);
CREATE TABLE settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql"},

    {2, "runtime-state-change-time", R"sql(
ALTER TABLE runtimes ADD COLUMN state_changed_at TEXT NOT NULL DEFAULT '';
)sql"},

    {3, "qor-runtimes", R"sql(
CREATE TABLE qor_runtimes (
  system_id   TEXT NOT NULL REFERENCES systems(id) ON DELETE CASCADE,
  name        TEXT NOT NULL,
  pid         INTEGER NOT NULL DEFAULT 0,
  start_ticks INTEGER NOT NULL DEFAULT 0,
  updated_at  TEXT NOT NULL,
  PRIMARY KEY (system_id, name)
);
)sql"},

    {4, "tormel-rename", R"sql(
-- SQLite carries the foreign keys through each rename.
ALTER TABLE systems RENAME TO nodes;
ALTER TABLE partitions RENAME TO execution_spaces;
ALTER TABLE partition_profiles RENAME TO execution_space_profiles;
ALTER TABLE qor_runtimes RENAME TO internal_network_runtimes;

ALTER TABLE execution_spaces RENAME COLUMN system_id TO node_id;
ALTER TABLE execution_space_profiles RENAME COLUMN system_id TO node_id;
ALTER TABLE storage_pools RENAME COLUMN system_id TO node_id;
ALTER TABLE external_networks RENAME COLUMN system_id TO node_id;
ALTER TABLE internal_networks RENAME COLUMN system_id TO node_id;
ALTER TABLE system_load_profiles RENAME COLUMN system_id TO node_id;
ALTER TABLE internal_network_runtimes RENAME COLUMN system_id TO node_id;
ALTER TABLE nodes RENAME COLUMN total_dwek_capacity TO total_vcpu_capacity;
ALTER TABLE execution_spaces RENAME COLUMN partition_id TO execution_space_id;
ALTER TABLE runtimes RENAME COLUMN partition_id TO execution_space_id;
ALTER TABLE activations RENAME COLUMN partition_id TO execution_space_id;

UPDATE execution_spaces SET spec = replace(spec, 'brodane-ccw-0.1', 'tormel-ccw-0.1');
UPDATE execution_space_profiles SET spec = replace(spec, 'brodane-ccw-0.1', 'tormel-ccw-0.1');
UPDATE execution_spaces SET spec = replace(replace(replace(spec,
  '"partition_id"', '"execution_space_id"'), '"dwek_count"', '"vcpus"'), '"system_id"', '"node_id"');
UPDATE execution_space_profiles SET spec = replace(replace(replace(spec,
  '"partition_id"', '"execution_space_id"'), '"dwek_count"', '"vcpus"'), '"system_id"', '"node_id"');
)sql"},

    {5, "node-vsap-policy", R"sql(
ALTER TABLE nodes ADD COLUMN vsap_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE nodes ADD COLUMN vsap_cpus TEXT NOT NULL DEFAULT '';
)sql"},

    {6, "node-vsap-threads", R"sql(
ALTER TABLE nodes ADD COLUMN vsap_threads INTEGER NOT NULL DEFAULT 0;
)sql"},

    {7, "node-registry", R"sql(
ALTER TABLE nodes ADD COLUMN uuid TEXT NOT NULL DEFAULT '';
ALTER TABLE nodes ADD COLUMN kind TEXT NOT NULL DEFAULT 'local';
ALTER TABLE nodes ADD COLUMN management_address TEXT NOT NULL DEFAULT '';
ALTER TABLE nodes ADD COLUMN management_port INTEGER NOT NULL DEFAULT 0;
ALTER TABLE nodes ADD COLUMN tormel_version TEXT NOT NULL DEFAULT '';
ALTER TABLE nodes ADD COLUMN architecture TEXT NOT NULL DEFAULT '';
ALTER TABLE nodes ADD COLUMN detected_cpus INTEGER NOT NULL DEFAULT 0;
ALTER TABLE nodes ADD COLUMN detected_memory_bytes INTEGER NOT NULL DEFAULT 0;
ALTER TABLE nodes ADD COLUMN capabilities TEXT NOT NULL DEFAULT '[]';
ALTER TABLE nodes ADD COLUMN connection_status TEXT NOT NULL DEFAULT 'unknown';
ALTER TABLE nodes ADD COLUMN last_seen TEXT NOT NULL DEFAULT '';
ALTER TABLE nodes ADD COLUMN last_error TEXT NOT NULL DEFAULT '';
-- Partial, because existing rows get their UUIDs only after migrating.
CREATE UNIQUE INDEX nodes_uuid ON nodes (uuid) WHERE uuid != '';
)sql"},

    {8, "node-access", R"sql(
ALTER TABLE nodes ADD COLUMN management_token TEXT NOT NULL DEFAULT '';
ALTER TABLE nodes ADD COLUMN interfaces TEXT NOT NULL DEFAULT '[]';
)sql"},

    {9, "networks-as-objects", R"sql(
ALTER TABLE external_networks ADD COLUMN uuid TEXT NOT NULL DEFAULT '';
ALTER TABLE external_networks ADD COLUMN description TEXT NOT NULL DEFAULT '';
ALTER TABLE external_networks ADD COLUMN host_interface TEXT NOT NULL DEFAULT '';
ALTER TABLE internal_networks ADD COLUMN uuid TEXT NOT NULL DEFAULT '';
ALTER TABLE internal_networks ADD COLUMN description TEXT NOT NULL DEFAULT '';
ALTER TABLE internal_networks ADD COLUMN mtu INTEGER NOT NULL DEFAULT 0;
)sql"},

    {10, "applied-definition", R"sql(
ALTER TABLE runtimes ADD COLUMN applied_spec TEXT NOT NULL DEFAULT '';
)sql"},

    {11, "iscsi-pools", R"sql(
ALTER TABLE storage_pools ADD COLUMN portal TEXT NOT NULL DEFAULT '';
ALTER TABLE storage_pools ADD COLUMN target TEXT NOT NULL DEFAULT '';
ALTER TABLE storage_pools ADD COLUMN initiator TEXT NOT NULL DEFAULT '';
ALTER TABLE storage_pools ADD COLUMN auth_user TEXT NOT NULL DEFAULT '';
ALTER TABLE storage_pools ADD COLUMN password TEXT NOT NULL DEFAULT '';
)sql"},

    {12, "console-sessions", R"sql(
CREATE TABLE sessions (
  token_hash   TEXT PRIMARY KEY,
  username     TEXT NOT NULL,
  source       TEXT NOT NULL DEFAULT '',
  created_at   TEXT NOT NULL,
  last_used_at TEXT NOT NULL,
  expires_at   TEXT NOT NULL
);
CREATE INDEX sessions_expiry ON sessions (expires_at);
)sql"},

    {13, "settings-users-password-resets", R"sql(
ALTER TABLE settings ADD COLUMN updated_at TEXT NOT NULL DEFAULT '';
CREATE TABLE user_profiles (
  username   TEXT PRIMARY KEY,
  email      TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);
CREATE TABLE password_resets (
  token_sha256   TEXT PRIMARY KEY,
  username       TEXT NOT NULL,
  created_at     TEXT NOT NULL,
  expires_at     TEXT NOT NULL,
  used_at        TEXT,
  requested_from TEXT NOT NULL DEFAULT ''
);
CREATE INDEX password_resets_user ON password_resets (username);
)sql"},

    {14, "", R"sql(
CREATE TABLE role_assignments (
  username   TEXT NOT NULL,
  role       TEXT NOT NULL,
  scope      TEXT NOT NULL DEFAULT 'everything',
  created_at TEXT NOT NULL,
  created_by TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (username, role, scope)
);
CREATE INDEX role_assignments_user ON role_assignments (username);
)sql"},

    {15, "installation_restart", R"sql(
ALTER TABLE runtimes ADD COLUMN loaded_from_medium INTEGER NOT NULL DEFAULT 0;
)sql"},

    {16, "processor_rating", R"sql(
ALTER TABLE nodes ADD COLUMN rated_mips_per_vcpu REAL NOT NULL DEFAULT 0;
)sql"},

    {17, "execution_space_lock", R"sql(
ALTER TABLE execution_spaces ADD COLUMN lock TEXT NOT NULL DEFAULT '';
)sql"},

    {18, "storage_pool_options", R"sql(
ALTER TABLE storage_pools ADD COLUMN options TEXT NOT NULL DEFAULT '';
)sql"},
};

}  // namespace

// The span points into a constexpr array with static storage, and the names and scripts are string
// literals, so callers may keep it for as long as the program runs. Its length comes from the
// array, so an appended entry is handed out with no count to adjust. Nothing here sorts or checks
// the entries: the ascending order holds only if a new one goes last with a higher version than
// the one before it.
std::span<const Migration> Migrations() { return kMigrations; }

}  // namespace tormel::store
