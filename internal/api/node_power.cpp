#include "internal/api/node_power.h"

#include <algorithm>
#include <array>

#include "internal/api/server.h"
#include "internal/auth/client.h"
#include "internal/runtime/manager.h"
#include "internal/store/audit_event.h"
#include "internal/store/node_store.h"
#include "pkg/base/task_group.h"
#include "pkg/base/text.h"
#include "pkg/extension/registry.h"
#include "pkg/rbac/rbac.h"

namespace tormel::api {
namespace {

constexpr size_t kMaxPowerBody = 4096;
// Gives the reply time to reach the caller before the host goes.
constexpr Duration kPowerDelay = 1s;
constexpr Duration kPowerBudget = 30s;
constexpr std::string_view kCannotStop = "this installation cannot stop the machine it runs on";
constexpr std::string_view kRelayPrefix = "/api/v1/via/";

struct PowerBody {
  bool Force = false;
  void Describe(json::Form& form) { form.Field("force", Force); }
};

struct PowerAccepted {
  std::string Status = "stopping";
  std::string Action;
  runtime::DrainReport Drain;

  void Describe(json::Form& form) {
    form.Field("status", Status);
    form.Field("action", Action);
    form.Field("drain", Drain);
  }
};

struct NotDrained {
  std::string Error = "not_drained";
  std::string Message;
  runtime::DrainReport Drain;

  void Describe(json::Form& form) {
    form.Field("error", Error);
    form.Field("message", Message);
    form.Field("drain", Drain);
  }
};

// Only a declared body is read, and of it at most kMaxPowerBody bytes: a longer one is cut there
// and then fails to parse. Keys other than "force" are ignored.
Result<PowerBody> ReadPowerBody(http::Request& request) {
  const std::string_view declared = request.headers().Get("Content-Length");
  if (ParseInt<uint64_t>(declared).value_or(0) == 0) return PowerBody{};
  std::string text;
  std::array<char, 1024> buffer;
  while (text.size() < kMaxPowerBody) {
    const size_t wanted = std::min(buffer.size(), kMaxPowerBody - text.size());
    const size_t got = TRY(request.ReadBody(std::span(buffer.data(), wanted)));
    if (got == 0) break;
    text.append(buffer.data(), got);
  }
  if (text.empty()) return PowerBody{};
  const json::Value value = TRY(json::Parse(text));
  return json::FromValue<PowerBody>(value, json::UnknownKeys::kIgnore);
}

void NodePower(Server& server, http::ResponseWriter& response, http::Request& request,
               const std::string& operation) {
  const std::string action = operation == "reboot" ? "node-restart" : "node-shutdown";
  const std::string actor = ActorOf(request);
  const std::string id = request.PathValue("id");
  const Context& ctx = request.context();

  // Asked about no Execution Space in particular: a role over some of them does not count.
  if (!server.MayAlsoAbout(request, rbac::kLifecycle, rbac::kWrite, "")) {
    server.auditor().Audit(ctx, actor, action, id, store::kOutcomeRefused,
                           "stopping the Node stops its Execution Spaces, which needs "
                           "lifecycle:write");
    return WriteError(response, 403, "forbidden",
                      "stopping this Node stops its Execution Spaces; that needs permission to "
                      "operate them");
  }
  const std::shared_ptr<const auth::Socket> power =
      std::dynamic_pointer_cast<const auth::Socket>(server.config().Authenticator);
  TaskGroup* tasks = server.config().Tasks;
  if (!power || !tasks || !server.manager())
    return WriteError(response, 503, "unavailable", kCannotStop);
  // Whether the host may be stopped at all is asked before anything is stopped: a refusal after
  // the drain would leave every guest down and the host up.
  const Result<auth::Policy> policy = power->Policy(ctx);
  if (!policy.ok()) return WriteError(response, 503, "unavailable", policy.error().message());
  if (!policy->AllowPower) return WriteError(response, 503, "unavailable", kCannotStop);

  const Result<PowerBody> body = ReadPowerBody(request);
  if (!body.ok()) return WriteError(response, 400, "invalid", body.error().message());

  const Result<runtime::DrainReport> drained = server.manager()->Drain(ctx, actor, body->Force);
  if (!drained.ok()) {
    server.auditor().Audit(ctx, actor, action, id, store::kOutcomeFailure,
                           drained.error().message());
    return WriteDomainError(response, drained.error());
  }
  const std::string summary = drained->DrainSummary();
  if (drained->Remaining > 0) {
    server.auditor().Audit(ctx, actor, action, id, store::kOutcomeRefused, summary);
    return WriteJSON(response, 409,
                     NotDrained{.Message = "the Node was not stopped: " + summary +
                                           ". Stop them, or ask again accepting that unwritten "
                                           "guest data is discarded.",
                                .Drain = *drained});
  }
  server.auditor().Audit(ctx, actor, action, id, store::kOutcomeSuccess, summary);
  WriteJSON(response, 202, PowerAccepted{.Action = action, .Drain = *drained});
  if (const Status flushed = response.Flush(); !flushed.ok()) {
    server.log().Debug("the power reply did not reach the caller", "error", flushed.error());
  }

  const Logger log = server.log();
  const bool started = tasks->Go("host power", [power, operation, action,
                                                log](const Context& group) {
    if (const Status waited = group.Sleep(kPowerDelay); !waited.ok()) {
      log.Error("the host could not be asked to stop", "action", action, "error", waited.error());
      return;
    }
    const Context bounded = group.WithTimeout(kPowerBudget);
    const Result<auth::Verdict> verdict = power->Power(bounded, operation);
    if (!verdict.ok()) {
      log.Error("the host could not be asked to stop", "action", action, "error", verdict.error());
    } else if (!verdict->accepted) {
      log.Warn("the host refused to stop", "action", action, "reason", verdict->reason);
    }
  });
  if (!started) {
    log.Error("the host could not be asked to stop", "action", action, "error",
              "the daemon is stopping");
  }
}

// The original request's body, read as the relay reads the clone's.
class ForwardedBody : public http::BodySource {
 public:
  explicit ForwardedBody(http::Request& original) : original_(original) {}
  Result<size_t> Read(std::span<char> buffer) override { return original_.ReadBody(buffer); }

 private:
  http::Request& original_;
};

bool HasDotSegment(std::string_view path) {
  for (std::string_view segment : Split(path, '/')) {
    if (segment == "." || segment == "..") return true;
  }
  return false;
}

void Relay(Server& server, http::ResponseWriter& response, http::Request& request) {
  if (!server.database()) return WriteDomainError(response, Error("no state database"));
  const Result<domain::Node> node =
      store::NodeStore(*server.database()).GetNode(request.context(), request.PathValue("node"));
  if (!node.ok()) return WriteDomainError(response, node.error());
  if (node->Kind != domain::kNodeRemote) {
    return WriteError(response, 400, "not_remote",
                      "this Node is this daemon's own: ask it directly");
  }
  const std::shared_ptr<extension::NodeConnector> connector =
      extension::Connector(domain::kNodeRemote);
  auto* relay = dynamic_cast<extension::NodeRelay*>(connector.get());
  if (!relay) {
    return WriteError(response, 501, "unsupported", "this build cannot reach that Node's API");
  }

  // The path as sent after "/via/<node>/", so that escapes stay as they came; the decoded form
  // must say the same, and no dot segment may climb out of the API.
  const std::string target = "/" + request.PathValue("rest");
  std::string raw;
  if (request.path().starts_with(kRelayPrefix)) {
    const std::string_view after = std::string_view(request.path()).substr(kRelayPrefix.size());
    if (const size_t slash = after.find('/'); slash != std::string_view::npos) {
      raw = after.substr(slash);
    }
  }
  if (target.size() < 8 || !target.starts_with("/api/v1/") || !raw.starts_with("/api/v1/") ||
      HasDotSegment(target) || HasDotSegment(raw)) {
    return WriteError(response, 400, "invalid", "only the API is reached this way");
  }

  std::string user = IdentityOf(request).User;
  if (user.empty()) user = "local";

  http::Request clone(request.method(),
                      request.raw_query().empty() ? raw : raw + "?" + request.raw_query());
  for (const auto& [name, value] : request.headers().fields()) {
    const bool credential =
        std::any_of(std::begin(kCredentialHeaders), std::end(kCredentialHeaders),
                    [&](std::string_view header) { return ToLower(name) == ToLower(header); });
    // This daemon's session and token are not the other Node's business: the relay signs in
    // there with the Node's own token.
    if (!credential) clone.headers().Add(name, value);
  }
  clone.SetContext(request.context());
  clone.SetPeer(request.peer());
  clone.SetTLS(request.tls());
  clone.SetBodySource(std::make_unique<ForwardedBody>(request));
  relay->Relay(response, clone, *node, user);
}

}  // namespace

void AddNodePowerHandlers(Server& server, HandlerMap& handlers) {
  handlers["nodePowerOff"] = [&server](http::ResponseWriter& response, http::Request& request) {
    NodePower(server, response, request, "power-off");
  };
  handlers["nodeRestart"] = [&server](http::ResponseWriter& response, http::Request& request) {
    NodePower(server, response, request, "reboot");
  };
  handlers["relay"] = [&server](http::ResponseWriter& response, http::Request& request) {
    Relay(server, response, request);
  };
}

}  // namespace tormel::api
