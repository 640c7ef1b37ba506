/*
 * Finds out whether Nodes answer and what they offer, and decides which stored Node is this host.
 * ProbeNode picks a connector by the kind of Node, runs it within a time budget, stores the facts
 * and returns the Node as stored; DiscoverNode probes in the same way but stores nothing. For a
 * local Node the connector leads back into ProbeLocal, which dials the management address and
 * gathers the facts here. EnsureLocalNode finds, adopts or registers the local Node, remembers its
 * id in a setting and then probes it. ProbeRemoteNodes runs ProbeNode for the others, each on its
 * own thread.
 */
#include "internal/runtime/nodes.h"

#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "internal/runtime/audit.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/meminfo.h"
#include "pkg/base/defer.h"
#include "pkg/base/fd.h"
#include "pkg/base/json_form.h"
#include "pkg/base/random.h"
#include "pkg/base/text.h"
#include "pkg/base/version.h"
#include "pkg/domain/validate.h"
#include "pkg/extension/registry.h"

namespace tormel::runtime {
namespace {

constexpr std::string_view kLocalNodeSetting = "local_node_id";
constexpr std::string_view kDaemonActor = "tormeld";
constexpr Duration kProbeBudget = 5s;
// Less than the probe budget, so waiting for the management address leaves part of the 5 seconds
// over.
constexpr Duration kDialTimeout = 2s;
constexpr uint64_t kLeastNodeMemory = 256 * domain::kMiB;

// Plain ranges keep the test free of the locale and limited to ASCII, which the cut in
// NodeNameFrom relies on.
bool KeptInName(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == ' ';
}

// The length of the UTF-8 sequence that begins with `lead`; 1 for a stray byte.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  // 0xF0 to 0xF7 have already returned, so the 1 here is for 0xF8 and above. A continuation byte
  // such as 0x80 falls through to the last line.
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string HostArchitecture() {
  utsname name{};
  return uname(&name) == 0 ? name.machine : "";
}

// Counts the processors this process may run on, which an affinity mask can make fewer than the
// host has. 0 means that the count could not be read.
uint16_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<uint16_t>(std::min(CPU_COUNT(&set), int{UINT16_MAX}));
}

int64_t MillisecondsSince(Context::Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Context::Clock::now() - start)
      .count();
}

// Reaches the host this daemon runs on.
class LocalConnector final : public extension::NodeConnector {
 public:
  explicit LocalConnector(Manager& manager) : manager_(manager) {}

  Result<domain::NodeFacts> Probe(const Context& ctx, const domain::Node& node) override {
    return manager_.ProbeLocal(ctx, node);
  }

 private:
  // Not owned: the Manager must outlive the connector and each shared pointer to it.
  Manager& manager_;
};

}  // namespace

void ProbeResult::Describe(json::Form& form) {
  form.Field("reachable", Reachable);
  form.Field("latency_ms", LatencyMS);
  form.OmitEmpty("error", Error);
  form.Field("node", Node);
}

void Discovery::Describe(json::Form& form) {
  form.Field("reachable", Reachable);
  form.Field("latency_ms", LatencyMS);
  form.OmitEmpty("error", Error);
  form.OmitEmpty("hostname", Hostname);
  form.Field("facts", Facts);
}

// Drops whole characters that a Node name may not hold, then leading punctuation and spaces:
// "..lab-é1" becomes "lab-1". A name with nothing left becomes "Local Node".
std::string NodeNameFrom(std::string_view hostname) {
  std::string name;
  for (size_t at = 0; at < hostname.size();) {
    // The limit matters for a sequence cut off at the end of the input, where the lead byte
    // promises more bytes than there are.
    const size_t length = std::min(SequenceLength(hostname[at]), hostname.size() - at);
    if (length == 1 && KeptInName(static_cast<unsigned char>(hostname[at]))) name += hostname[at];
    at += length;
  }
  // If only such characters are left, the search returns npos and the erase empties the name,
  // which leads to the default below.
  name.erase(0, name.find_first_not_of("._- "));
  if (name.empty()) return "Local Node";
  if (name.size() > 63) name.resize(63);  // Only ASCII is left, so any cut is between characters.
  return name;
}

std::string LocalHostname() {
  // The spare zero byte ends the string even when gethostname cuts a long name without terminating
  // it.
  char name[HOST_NAME_MAX + 1] = {};
  return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// Tries the addresses of the host in turn and succeeds with the first that accepts a connection,
// which is closed again at once. If none does, the error of the last attempt is returned.
Status DialTCP(const Context& ctx, std::string_view address, uint16_t port, Duration timeout) {
  // An IPv6 address may come in brackets, which getaddrinfo does not accept.
  const std::string host(Trim(address, "[]"));
  addrinfo hints{.ai_flags = AI_NUMERICSERV, .ai_socktype = SOCK_STREAM};
  addrinfo* found = nullptr;
  if (const int failure = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
      failure != 0) {
    return Errorf("looking up {}: {}", host, gai_strerror(failure));
  }
  Defer release([&] { freeaddrinfo(found); });
  // The time starts after the name lookup and is shared by the candidates, not renewed for each.
  const Context bounded = ctx.WithTimeout(timeout);
  Error last = Error("no address to connect to");
  for (const addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
    // Non-blocking, so that connect returns at once and the wait below can keep to the deadline.
    // The descriptor is closed whenever the loop moves on.
    UniqueFd socket(::socket(candidate->ai_family,
                             candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             candidate->ai_protocol));
    if (!socket.valid()) {
      last = SystemError("socket");
      continue;
    }
    if (connect(socket.get(), candidate->ai_addr, candidate->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = SystemError("connect");
        continue;
      }
      if (const Status ready = WaitFd(bounded, socket.get(), POLLOUT); !ready.ok()) {
        last = ready.error().Wrap("connect");
        continue;
      }
      // Being writable only says that the attempt is over. SO_ERROR tells how it ended: 0 for a
      // connection, or an error such as ECONNREFUSED.
      int failure = 0;
      socklen_t size = sizeof failure;
      getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &size);
      if (failure != 0) {
        last = Error::FromErrno(failure).Wrap("connect");
        continue;
      }
    }
    return {};
  }
  return last;
}

// The Manager's part.

std::shared_ptr<extension::NodeConnector> Manager::ConnectorFor(const domain::NodeKind& kind) const {
  // A Node without a kind counts as local. The result is null when no connector is registered for
  // the kind, and callers must test for that.
  const auto found = connectors_.find(kind.empty() ? domain::kNodeLocal.str() : kind.str());
  return found == connectors_.end() ? nullptr : found->second;
}

std::optional<std::string> Manager::LocalNodeID(const Context& ctx) {
  const Result<std::optional<std::string>> id = stores_.settings.GetSetting(ctx, kLocalNodeSetting);
  // An id whose Node no longer exists is treated like a missing setting, and so is a failed read.
  // EnsureLocalNode then adopts or registers a Node again.
  if (!id.ok() || !*id || (*id)->empty() || !stores_.nodes.GetNode(ctx, **id).ok()) return std::nullopt;
  return **id;
}

domain::NodeFacts Manager::LocalFacts() {
  const std::map<std::string, uint64_t> memory = ReadMeminfo();
  const auto total = memory.find("MemTotal");
  std::vector<domain::HostInterface> interfaces = services_->HostInterfaces();
  // Connection status, last contact and last error are not set here; ProbeNode fills them in.
  // Memory that could not be read is 0.
  domain::NodeFacts facts{
      .TormelVersion = std::string(Version()),
      .Architecture = HostArchitecture(),
      .DetectedCPUs = detected_cpus_,
      .DetectedMemoryBytes = total == memory.end() ? 0 : total->second,
      .RatedMIPSPerVCPU = rating_.Cached(),
      .Hostname = LocalHostname(),
  };
  for (std::string& capability : LocalCapabilities()) facts.Capabilities.push_back(std::move(capability));
  for (domain::HostInterface& interface : interfaces) facts.Interfaces.push_back(std::move(interface));
  return facts;
}

std::vector<std::string> Manager::LocalCapabilities() {
  return NodeCapabilities({.Engine = config_.Binary,
                           .NetSwitch = config_.NetSwitchBinary,
                           .HostArchitecture = HostArchitecture(),
                           .BridgeHelpers = BridgeHelperPaths(config_.Binary),
                           .PoolDrivers = extension::PoolDrivers(),
                           .Extra = extension::ExtraCapabilities(Context())},
                          engine_probes_);
}

bool Manager::EngineHasDevice(std::string_view device) {
  return engine_probes_.HasDevice(config_.Binary, device);
}

double Manager::RateProcessor(bool force) { return rating_.Rate(force); }

Result<domain::NodeFacts> Manager::ProbeLocal(const Context& ctx, const domain::Node& node) {
  // The dial comes first, so that it has the caller's whole deadline: gathering the facts may run
  // engines. The rating would take seconds more, so it is renewed beside the probe and the facts
  // carry the last figure.
  Status answered;
  // Without an address or a port there is nothing to dial, and the probe counts as answered.
  if (!node.ManagementAddress.empty() && node.ManagementPort != 0) {
    answered = DialTCP(ctx, node.ManagementAddress, node.ManagementPort, kDialTimeout);
  }
  rating_.RefreshInBackground();
  domain::NodeFacts facts = LocalFacts();
  if (!answered.ok()) {
    const std::string host(Trim(node.ManagementAddress, "[]"));
    // An IPv6 address gets its brackets back, so that the port can be told from the address in the
    // message.
    const std::string joined = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // The facts travel with the error, because they were gathered on this host and hold even when
    // the address does not answer. ProbeNode takes them out again.
    return Error::WithDetail(fmt::format("the management address {}:{} does not answer: {}",
                                         joined, node.ManagementPort, answered.error()),
                             facts, {answered.error()});
  }
  return facts;
}

// A Node that does not answer is still a successful call, with Reachable false and the reason in
// Error. The call itself fails when the Node is not found, no connector fits or the store fails.
Result<ProbeResult> Manager::ProbeNode(const Context& ctx, const std::string& id) {
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, id));
  const std::shared_ptr<extension::NodeConnector> connector = ConnectorFor(node.Kind);
  if (!connector) {
    return Errorf("{}: no connector reaches a {} Node", extension::ErrUnsupported, node.Kind);
  }
  ProbeResult result;
  const auto start = Context::Clock::now();
  Result<domain::NodeFacts> probed = connector->Probe(ctx.WithTimeout(kProbeBudget), node);
  result.LatencyMS = MillisecondsSince(start);

  domain::NodeFacts facts;
  if (probed.ok()) {
    facts = std::move(*probed);
    facts.ConnectionStatus = domain::kConnectionConnected;
    facts.LastSeen = Time::Now().FormatSeconds();
    facts.LastError.clear();
    result.Reachable = true;
  } else {
    const domain::NodeFacts* fresh = probed.error().As<domain::NodeFacts>();
    // Facts that came with the error are used only if they name at least one processor, the sign
    // that they were really gathered. Otherwise the stored facts stay, so a Node that stops
    // answering keeps its last known figures.
    facts = fresh && fresh->DetectedCPUs != 0 ? *fresh : node.Facts;
    // Only a successful probe moves the time of last contact, so facts taken from the error must
    // not replace it.
    facts.LastSeen = node.Facts.LastSeen;
    facts.ConnectionStatus = domain::kConnectionUnreachable;
    facts.LastError = result.Error = probed.error().message();
  }
  TRY(stores_.nodes.PutNodeFacts(ctx, id, facts));
  // Fills in a missing hostname but leaves one that is already stored.
  if (result.Reachable && node.Host.empty() && !facts.Hostname.empty()) {
    TRY(stores_.nodes.SetNodeHostname(ctx, id, facts.Hostname));
  }
  // Read again, so that the caller sees the facts and hostname just stored and not the copy from
  // before the probe.
  result.Node = TRY(stores_.nodes.GetNode(ctx, id));
  return result;
}

void Manager::ProbeRemoteNodes(const Context& ctx) {
  const Result<std::vector<domain::Node>> nodes = stores_.nodes.ListNodes(ctx);
  if (!nodes.ok()) return;
  std::vector<std::thread> probes;
  for (const domain::Node& node : *nodes) {
    if (node.IsLocal() || !ConnectorFor(node.Kind)) continue;
    // One thread for each Node, so a silent one does not hold up the rest: ten that use the full
    // budget take about 5 seconds together, not 50. The id is copied because the thread outlives
    // this turn of the loop's own variables, while `ctx` is borrowed.
    probes.emplace_back([this, &ctx, id = node.ID] {
      // What a probe finds is stored; a failure of its own shows in the next one.
      if (const Result<ProbeResult> probed = ProbeNode(ctx, id); !probed.ok()) {
        log_.Warn("probing a Node", "node", id, "error", probed.error());
      }
    });
  }
  // Must be reached on every path once a thread has started: the threads borrow `ctx`, and
  // destroying a thread that was not joined ends the process.
  for (std::thread& probe : probes) probe.join();
}

// Takes the definition itself and writes nothing, so it also works for a Node that is not stored
// yet. A failed probe is reported in the result, not as an error.
Result<Discovery> Manager::DiscoverNode(const Context& ctx, const domain::Node& node) {
  const std::shared_ptr<extension::NodeConnector> connector = ConnectorFor(node.Kind);
  if (!connector) {
    return Errorf("{}: no connector reaches a {} Node", extension::ErrUnsupported, node.Kind);
  }
  Discovery discovery;
  const auto start = Context::Clock::now();
  Result<domain::NodeFacts> probed = connector->Probe(ctx.WithTimeout(kProbeBudget), node);
  discovery.LatencyMS = MillisecondsSince(start);
  if (!probed.ok()) {
    discovery.Error = probed.error().message();
    return discovery;
  }
  discovery.Reachable = true;
  discovery.Hostname = probed->Hostname;
  discovery.Facts = std::move(*probed);
  discovery.Facts.ConnectionStatus = domain::kConnectionConnected;
  // A connector may leave the lists null; the caller then gets empty lists instead.
  if (discovery.Facts.Capabilities.is_null()) discovery.Facts.Capabilities = NullableList<std::string>::Empty();
  if (discovery.Facts.Interfaces.is_null()) discovery.Facts.Interfaces = NullableList<domain::HostInterface>::Empty();
  return discovery;
}

Result<domain::Node> Manager::RegisterLocalNode(const Context& ctx, const std::string& hostname,
                                                const std::string& address, uint16_t port) {
  const domain::NodeFacts facts = LocalFacts();
  domain::Node node{
      .ID = NewID("qnod"),
      .Name = NodeNameFrom(hostname),
      .Kind = domain::kNodeLocal,
      .Host = hostname,
      .ManagementAddress = address,
      .ManagementPort = port,
      // The floors are what a Node must offer, so a host whose figures cannot be read still
      // registers.
      .TotalVCPUCapacity = std::max<uint16_t>(facts.DetectedCPUs, 1),
      .TotalMemoryBytes = std::max(facts.DetectedMemoryBytes, kLeastNodeMemory),
  };
  if (const Status valid = domain::ValidateNode(node); !valid.ok()) {
    return valid.error().Wrap("registering the local Node");
  }
  // Stored only after validation, and audited only after it was stored, so the audit does not
  // claim a registration that failed.
  TRY(stores_.nodes.PutNode(ctx, node));
  Audit(stores_.audit, kDaemonActor, "node-register", node.ID).Success(fmt::format("local Node {}", hostname));
  return node;
}

Result<domain::Node> Manager::EnsureLocalNode(const Context& ctx, const std::string& address,
                                              uint16_t port) {
  std::optional<std::string> id = LocalNodeID(ctx);
  if (!id) {
    const std::vector<domain::Node> nodes = TRY(stores_.nodes.ListNodes(ctx));
    const std::string hostname = LocalHostname();
    // Only a local Node can be this host: a remote one adopted here would refuse every operation
    // that acts on the host.
    const domain::Node* adopted = nullptr;
    for (const domain::Node& node : nodes) {
      if (node.IsLocal() && !node.Host.empty() && node.Host == hostname) {
        adopted = &node;
        break;
      }
    }
    if (!adopted) {
      // No local Node has this hostname, perhaps because the host was renamed. The first local one
      // is taken then, before a second one would be registered for the same host.
      const auto local = std::ranges::find_if(nodes, &domain::Node::IsLocal);
      if (local != nodes.end()) adopted = &*local;
    }
    if (adopted) {
      if (nodes.size() > 1) {
        log_.Warn("several Nodes were stored before the registry; adopting one as the local Node",
                  "local", adopted->ID, "nodes", static_cast<int64_t>(nodes.size()));
      }
      log_.Info("adopted the existing Node as the local Node", "node", adopted->ID);
      id = adopted->ID;
    } else {
      const domain::Node registered = TRY(RegisterLocalNode(ctx, hostname, address, port));
      log_.Info("registered the local Node", "node", registered.ID, "hostname", hostname);
      id = registered.ID;
    }
    // Written only when the Node was chosen just now; later calls find it through the setting and
    // skip the search.
    TRY(stores_.settings.SetSetting(ctx, kLocalNodeSetting, *id));
  }
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, *id));
  // Done before the probe, which reads the Node again and dials the address stored here.
  if (node.ManagementAddress != address || node.ManagementPort != port) {
    TRY(stores_.nodes.SetNodeManagement(ctx, *id, address, port));
  }
  // An address that does not answer does not make this fail; the Node comes back marked
  // unreachable.
  return TRY(ProbeNode(ctx, *id)).Node;
}

std::map<std::string, std::shared_ptr<extension::NodeConnector>> Manager::MakeConnectors(
    std::map<std::string, std::shared_ptr<extension::NodeConnector>> given) {
  // Replaces an entry for the local kind that the caller may have given, so local Nodes are always
  // probed through this Manager.
  given[domain::kNodeLocal.str()] = std::make_shared<LocalConnector>(*this);
  return given;
}

uint16_t Manager::DetectProcessors() { return UsableProcessors(); }

}  // namespace tormel::runtime
