/*
 * Writes and reads the pools and networks that hang off a Node. Writing replaces the whole lists:
 * for each table TakeRows deletes the Node's rows and hands back their id, name and one value
 * worth keeping, and the rows sent are then inserted, taking over that value where the caller left
 * it out. A row that is not sent is therefore gone. Between the delete and the last insert the
 * tables are incomplete, which is why a surrounding transaction is needed to undo a failure.
 */
#include "internal/store/node_resources.h"

#include <algorithm>

#include "pkg/base/json_form.h"
#include "pkg/base/random.h"

namespace tormel::store {
namespace {

using domain::ExternalNetwork;
using domain::InternalNetwork;
using domain::StoragePool;

// A row that is being replaced, with the one value that outlives it unless the caller sends
// another: a pool's password or a network's UUID.
struct Replaced {
  std::string id;
  std::string name;
  std::string kept;
};

// One DELETE with RETURNING both removes the rows and reports them, so there is no separate read
// that could disagree with it. It has to run before the inserts, because (node_id, name) is unique
// and an unchanged name would clash with its own old row. The table and column names go into the
// SQL as text and must be constants from this code.
Result<std::vector<Replaced>> TakeRows(Connection& db, std::string_view table,
                                       std::string_view kept_column, std::string_view node_id) {
  return db.List<Replaced>(
      fmt::format("DELETE FROM {} WHERE node_id = ? RETURNING id, name, {}", table, kept_column),
      {node_id},
      [](const Row& row, Replaced& old) { return row.Scan(old.id, old.name, old.kept); });
}

// Tells whether a sent pool is the old row under a possibly new name; only the id can show that.
bool Continues(const StoragePool& pool, const Replaced& old) { return pool.ID == old.id; }

template <class Network>
bool Continues(const Network& network, const Replaced& old) {
  // A network can also be recognised by its UUID, so one sent without its id still counts as the
  // same network.
  return network.ID == old.id || network.UUID == old.kept;
}

// What `item` inherits: the value of the row with its id, else of the row with its name. A row that
// lives on under another name leaves nothing to whoever takes the old one.
template <class Item>
std::string Inherited(const Item& item, const std::vector<Item>& all_sent,
                      const std::vector<Replaced>& replaced) {
  // Say the old row was e1 named lan, and the caller sends e1 as wan plus a new network named lan
  // without an id. The first finds its row by id and keeps the UUID. The second finds the same row
  // by name, but wan continues it, so nothing is inherited and the new lan gets a fresh UUID.
  // Without that check both would carry the same one.
  auto old = std::ranges::find(replaced, item.ID, &Replaced::id);
  if (old != replaced.end()) return old->kept;
  old = std::ranges::find(replaced, item.Name, &Replaced::name);
  if (old == replaced.end()) return "";
  bool renamed = std::ranges::any_of(
      all_sent, [&](const Item& sent) { return sent.Name != item.Name && Continues(sent, *old); });
  return renamed ? "" : old->kept;
}

std::string PasswordOf(const StoragePool& pool, const std::vector<StoragePool>& all_sent,
                       const std::vector<Replaced>& replaced) {
  // A pool without a user has no use for a password, so an old one is dropped here even if the
  // row's id matches.
  if (pool.User.empty()) return "";
  // A password that was sent wins. An empty one normally means "unchanged" and leads to the lookup
  // below; ForgetPassword turns it into a real request to store nothing.
  if (!pool.Password.empty() || pool.ForgetPassword) return pool.Password;
  return Inherited(pool, all_sent, replaced);
}

template <class Network>
std::string UUIDOf(const Network& network, const std::vector<Network>& all_sent,
                   const std::vector<Replaced>& replaced) {
  // The order is the UUID sent, then the inherited one, then a new one. An old row whose UUID was
  // still empty also ends in a new one.
  std::string uuid = network.UUID.empty() ? Inherited(network, all_sent, replaced) : network.UUID;
  return uuid.empty() ? NewUUID() : uuid;
}

std::string GivenOrNewID(const std::string& id, std::string_view prefix) {
  return id.empty() ? NewID(prefix) : id;
}

Status ReplacePools(Connection& db, const domain::Node& node) {
  auto replaced = TRY(TakeRows(db, "storage_pools", "password", node.ID));
  for (const StoragePool& pool : node.StoragePools) {
    // Empty options are stored as empty text and not as encoded JSON; ReadPool relies on this when
    // it skips decoding.
    TRY(db.Exec(
        "INSERT INTO storage_pools (id, node_id, name, kind, path, portal, target, initiator,"
        " auth_user, password, options) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {GivenOrNewID(pool.ID, "pool"), node.ID, pool.Name, pool.Kind, pool.Path, pool.Portal,
         pool.Target, pool.Initiator, pool.User, PasswordOf(pool, node.StoragePools, replaced),
         pool.Options.empty() ? "" : json::Encode(pool.Options)}));
  }
  return {};
}

Status ReplaceExternalNetworks(Connection& db, const domain::Node& node) {
  auto replaced = TRY(TakeRows(db, "external_networks", "uuid", node.ID));
  for (const ExternalNetwork& network : node.ExternalNetworks) {
    TRY(
        db.Exec("INSERT INTO external_networks (id, node_id, name, kind, bridge, uuid, description,"
                " host_interface) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {GivenOrNewID(network.ID, "extnet"), node.ID, network.Name, network.Kind,
                 network.Bridge, UUIDOf(network, node.ExternalNetworks, replaced),
                 network.Description, network.HostInterface}));
  }
  return {};
}

Status ReplaceInternalNetworks(Connection& db, const domain::Node& node) {
  auto replaced = TRY(TakeRows(db, "internal_networks", "uuid", node.ID));
  for (const InternalNetwork& network : node.InternalNetworks) {
    TRY(db.Exec(
        "INSERT INTO internal_networks (id, node_id, name, segment, uuid, description, mtu)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        {GivenOrNewID(network.ID, "intnet"), node.ID, network.Name, network.Segment,
         UUIDOf(network, node.InternalNetworks, replaced), network.Description, network.MTU}));
  }
  return {};
}

Status ReadPool(const Row& row, StoragePool& pool) {
  std::string options;
  TRY(row.Scan(pool.ID, pool.Name, pool.Kind, pool.Path, pool.Portal, pool.Target, pool.Initiator,
               pool.User, pool.Password, options));
  if (options.empty()) return {};
  // Options that cannot be decoded fail the read of the whole Node, with the pool's name in the
  // error.
  pool.Options =
      TRY(json::Decode<decltype(pool.Options)>(options).Wrap("the options of pool {}", pool.Name));
  return {};
}

Status ReadExternalNetwork(const Row& row, ExternalNetwork& network) {
  return row.Scan(network.ID, network.Name, network.Kind, network.Bridge, network.UUID,
                  network.Description, network.HostInterface);
}

Status ReadInternalNetwork(const Row& row, InternalNetwork& network) {
  return row.Scan(network.ID, network.Name, network.Segment, network.UUID, network.Description,
                  network.MTU);
}

}  // namespace

Status ReplaceNodeResources(Connection& db, const domain::Node& node) {
  TRY(ReplacePools(db, node));
  TRY(ReplaceExternalNetworks(db, node));
  return ReplaceInternalNetworks(db, node);
}

// The Node's ID must be set already; the lists it held before are overwritten. The columns of each
// SELECT must stay in the order in which the matching Read function scans them.
Status ReadNodeResources(Connection& db, domain::Node& node) {
  node.StoragePools = TRY(db.List<StoragePool>(
      "SELECT id, name, kind, path, portal, target, initiator, auth_user, password, options"
      " FROM storage_pools WHERE node_id = ? ORDER BY name",
      {node.ID}, ReadPool));
  node.ExternalNetworks = TRY(
      db.List<ExternalNetwork>("SELECT id, name, kind, bridge, uuid, description, host_interface"
                               " FROM external_networks WHERE node_id = ? ORDER BY name",
                               {node.ID}, ReadExternalNetwork));
  node.InternalNetworks =
      TRY(db.List<InternalNetwork>("SELECT id, name, segment, uuid, description, mtu"
                                   " FROM internal_networks WHERE node_id = ? ORDER BY name",
                                   {node.ID}, ReadInternalNetwork));
  return {};
}

}  // namespace tormel::store
