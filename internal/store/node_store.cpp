/*
 * Stores Nodes as one row in nodes plus the pools and networks kept by node_resources. A row has
 * two writers: PutNode sets what is configured, and PutNodeFacts sets what was found out about the
 * machine, so neither overwrites the other's columns. Reading joins both halves again in ReadNode,
 * which GetNode and ListNodes share. Work that takes several statements runs in one transaction,
 * while the single updates go straight to the Database.
 */
#include "internal/store/node_store.h"

#include "internal/store/node_resources.h"
#include "pkg/base/json_form.h"
#include "pkg/base/random.h"

namespace tormel::store {
namespace {

using domain::Node;

// For an id that already exists, uuid, kind and created_at are left out of the update, so the
// stored values stay whatever the caller sends. The columns for facts are not mentioned at all: a
// new row starts with their defaults, and an existing one keeps what the last probe wrote.
constexpr std::string_view kUpsertNode = R"sql(
INSERT INTO nodes (id, uuid, kind, name, description, host, management_address, management_port,
                   management_token, vsap_enabled, vsap_cpus, vsap_threads, total_vcpu_capacity,
                   total_memory_bytes, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT (id) DO UPDATE SET
  name = excluded.name, description = excluded.description, host = excluded.host,
  management_address = excluded.management_address, management_port = excluded.management_port,
  management_token = excluded.management_token, vsap_enabled = excluded.vsap_enabled,
  vsap_cpus = excluded.vsap_cpus, vsap_threads = excluded.vsap_threads,
  total_vcpu_capacity = excluded.total_vcpu_capacity,
  total_memory_bytes = excluded.total_memory_bytes, updated_at = excluded.updated_at)sql";

constexpr std::string_view kUpdateFacts = R"sql(
UPDATE nodes SET tormel_version = ?, architecture = ?, detected_cpus = ?, detected_memory_bytes = ?,
                 capabilities = ?, connection_status = ?, last_seen = ?, last_error = ?,
                 interfaces = ?, rated_mips_per_vcpu = ?, updated_at = ?
WHERE id = ?)sql";

// ReadNodeRow scans these columns by position; a column added here needs its target at the same
// place there.
constexpr std::string_view kSelectNode = R"sql(
SELECT id, uuid, kind, name, description, host, management_address, management_port,
       management_token, vsap_enabled, vsap_cpus, vsap_threads, total_vcpu_capacity,
       total_memory_bytes, tormel_version, architecture, detected_cpus, detected_memory_bytes,
       capabilities, connection_status, last_seen, last_error, interfaces, rated_mips_per_vcpu
FROM nodes WHERE id = ?)sql";

// Takes the plain vector, which is written as [] even when the list was never set.
template <class T>
std::string EncodeArray(const std::vector<T>& items) {
  return json::Encode(items);
}

// The next probe replaces the facts, so an unreadable list must not make the Node unreadable.
template <class List>
void DecodeArrayIfReadable(std::string_view text, List& items) {
  items = json::Decode<List>(text).value_or({});
}

Status ReadNodeRow(const Row& row, Node& node) {
  domain::NodeFacts& facts = node.Facts;
  std::string capabilities, interfaces;
  TRY(row.Scan(node.ID, node.UUID, node.Kind, node.Name, node.Description, node.Host,
               node.ManagementAddress, node.ManagementPort, node.ManagementToken, node.VSAP.Enabled,
               node.VSAP.CPUs, node.VSAP.Threads, node.TotalVCPUCapacity, node.TotalMemoryBytes,
               facts.TormelVersion, facts.Architecture, facts.DetectedCPUs,
               facts.DetectedMemoryBytes, capabilities, facts.ConnectionStatus, facts.LastSeen,
               facts.LastError, interfaces, facts.RatedMIPSPerVCPU));
  // The two lists are stored as JSON text, so they are scanned into strings first and decoded
  // afterwards.
  DecodeArrayIfReadable(capabilities, facts.Capabilities);
  DecodeArrayIfReadable(interfaces, facts.Interfaces);
  return {};
}

Result<Node> ReadNode(Connection& db, std::string_view id) {
  Node node = TRY(db.Get<Node>(kSelectNode, {id}, ReadNodeRow));
  TRY(ReadNodeResources(db, node));
  return node;
}

// An UPDATE or DELETE that matches nothing is no error in SQL, so the count of changed rows is
// what reveals an unknown id. A statement that failed passes on its own error instead.
Status RequireNode(Result<int64_t> changed_rows, std::string_view id) {
  if (TRY(std::move(changed_rows)) == 0) return Errorf("{}: node {}", ErrNotFound, id);
  return {};
}

}  // namespace

Status NodeStore::PutNode(const Context& ctx, Node& node) const {
  if (node.UUID.empty()) node.UUID = NewUUID();
  // The Node's row must be written before its pools and networks, which refer to it. Should one of
  // them be refused, for example for a duplicate name, the transaction also takes back the change
  // to the Node and the deleted rows.
  return database_->InTx(ctx, [&](Connection& db) -> Status {
    std::string now = NowRFC3339();
    // An empty kind is stored as a local Node. The time is passed twice, for created_at and
    // updated_at, but an existing row takes only the second.
    TRY(db.Exec(kUpsertNode,
                {node.ID, node.UUID, node.Kind.empty() ? domain::kNodeLocal : node.Kind, node.Name,
                 node.Description, node.Host, node.ManagementAddress, node.ManagementPort,
                 node.ManagementToken, node.VSAP.Enabled, node.VSAP.CPUs, node.VSAP.Threads,
                 node.TotalVCPUCapacity, node.TotalMemoryBytes, now, now}));
    return ReplaceNodeResources(db, node);
  });
}

Result<Node> NodeStore::GetNode(const Context& ctx, std::string_view id) const {
  // A Node is put together from four SELECTs; one read transaction keeps a PutNode from changing
  // the lists between them.
  return database_->InReadTx(ctx, [&](Connection& db) { return ReadNode(db, id); });
}

Result<std::vector<Node>> NodeStore::ListNodes(const Context& ctx) const {
  return database_->InReadTx(ctx, [](Connection& db) -> Result<std::vector<Node>> {
    // The ids are collected first and each Node is then read in full, which costs four more
    // queries per Node. Sharing one transaction means that a listed id cannot disappear before its
    // turn, which would fail the whole list.
    auto ids = TRY(db.List<std::string>("SELECT id FROM nodes ORDER BY name"));
    std::vector<Node> nodes;
    for (const std::string& id : ids) nodes.push_back(TRY(ReadNode(db, id)));
    return nodes;
  });
}

Status NodeStore::DeleteNode(const Context& ctx, std::string_view id) const {
  return database_->InTx(ctx, [&](Connection& db) -> Status {
    // The check has to come before the delete, because execution_spaces cascades from nodes:
    // without it the definitions would vanish along with the Node. Both steps share a transaction,
    // so the count still holds when the row goes. An unknown id has a count of 0 and is reported
    // as not found by the delete.
    auto held =
        TRY(db.Get<int64_t>("SELECT count(*) FROM execution_spaces WHERE node_id = ?", {id}));
    if (held > 0) {
      return Errorf(
          "{}: the Node still has {} Execution Space(s); delete or move their definitions first",
          ErrConflict, held);
    }
    return RequireNode(db.Change("DELETE FROM nodes WHERE id = ?", {id}), id);
  });
}

Status NodeStore::PutNodeFacts(const Context& ctx, std::string_view id,
                               const domain::NodeFacts& facts) const {
  // A caller that leaves the status empty gets the explicit unknown status, so the column does not
  // end up blank.
  const auto& status =
      facts.ConnectionStatus.empty() ? domain::kConnectionUnknown : facts.ConnectionStatus;
  return RequireNode(
      database_->Change(
          ctx, kUpdateFacts,
          {facts.TormelVersion, facts.Architecture, facts.DetectedCPUs, facts.DetectedMemoryBytes,
           EncodeArray(facts.Capabilities), status, facts.LastSeen, facts.LastError,
           EncodeArray(facts.Interfaces), facts.RatedMIPSPerVCPU, NowRFC3339(), id}),
      id);
}

Status NodeStore::SetNodeHostname(const Context& ctx, std::string_view id,
                                  std::string_view host) const {
  // Changes the host alone and leaves the pools, networks and facts as they are. The number of
  // rows is not checked here, so an unknown id is not reported.
  return database_->Exec(ctx, "UPDATE nodes SET host = ?, updated_at = ? WHERE id = ?",
                         {host, NowRFC3339(), id});
}

Status NodeStore::SetNodeManagement(const Context& ctx, std::string_view id,
                                    std::string_view address, uint16_t port) const {
  // Address and port change in one statement, so a reader does not see the new address with the
  // old port.
  return database_->Exec(
      ctx,
      "UPDATE nodes SET management_address = ?, management_port = ?, updated_at = ? WHERE id = ?",
      {address, port, NowRFC3339(), id});
}

}  // namespace tormel::store
