/*
 * Turns HTTP requests for activation, orders, locks and reconciliation into calls on the runtime
 * manager. AddLifecycleHandlers puts closures into the handler map that share one Lifecycle
 * object, which holds only a reference to the Server. A handler decodes its body, if it takes one,
 * calls the manager and, on failure, writes the error and returns, so a request gets a single
 * reply. Orders and stops then query the status afresh, and lock changes read the definition back
 * from the store, because those manager calls return just a Status.
 */
#include "internal/api/endpoints.h"
#include "internal/api/lifecycle_records.h"
#include "internal/api/server.h"
#include "internal/qmp/monitor.h"
#include "internal/runtime/manager.h"
#include "internal/store/definition_store.h"
#include "pkg/base/json.h"
#include "pkg/extension/callers.h"

// The lifecycle routes of an Execution Space: each is one manager operation, which takes the
// Execution Space's mutex and writes the audit event; the handlers only choose the operation and
// shape the reply.
namespace tormel::api {
namespace {

// Describe ties JSON names to members for the body and reply types here: changing a quoted name
// changes the wire format, renaming a member does not.
struct MigrationQMPBody {
  std::string Execute;
  json::Value Arguments;
  void Describe(json::Form& form) {
    form.Field("execute", Execute);
    form.OmitEmpty("arguments", Arguments);
  }
};

struct ForceBody {
  // Stays false when the request declares no body, since DecodeOptional then leaves the struct
  // untouched.
  bool Force = false;
  void Describe(json::Form& form) { form.Field("force", Force); }
};

struct LockBody {
  std::string Reason;
  std::string Detail;
  void Describe(json::Form& form) {
    form.Field("reason", Reason);
    form.OmitEmpty("detail", Detail);
  }
};

struct ReconcileBody {
  // Without a body this is false, and Reconcile passes it to the manager as it stands.
  bool Act = false;
  void Describe(json::Form& form) { form.OmitEmpty("act", Act); }
};

struct QMPReturn {
  json::Value Return;
  void Describe(json::Form& form) { form.Field("return", Return); }
};

// Who a lock names as its holder.
std::string HolderOf(const http::Request& request) {
  // The daemon caller is looked at before the identity, so it wins when a request has both. With
  // By set to "backup" the holder reads "tormeld via backup".
  if (const auto* caller = extension::DaemonCallerOf(request.context())) {
    return "tormeld via " + caller->By;
  }
  const Identity identity = IdentityOf(request);
  // An identity without a user becomes "local", so a lock's holder is never empty. Lock and Unlock
  // both take the name from this function and must keep doing so, or a holder could no longer be
  // recognised as the one who locked.
  return identity.User.empty() ? "local" : identity.User;
}

// Keeps no state between requests, so the closures can share one instance. The Server is held by
// reference and must outlive the handler map.
class Lifecycle {
 public:
  explicit Lifecycle(Server& server) : server_(server) {}

  void Activate(http::ResponseWriter& response, http::Request& request, bool incoming) {
    const std::string id = request.PathValue("id");
    // Dereferenced without a check: AddLifecycleHandlers registers these routes only when the
    // server has a manager and a database.
    runtime::Manager& manager = *server_.manager();
    Result<domain::Runtime> record =
        incoming ? manager.ActivateIncoming(request.context(), ActorOf(request), id)
                 : manager.Activate(request.context(), ActorOf(request), id);
    if (!record.ok()) return WriteDomainError(response, record.error());
    WriteJSON(response, 200, *record);
  }

  void MigrationQMP(http::ResponseWriter& response, http::Request& request) {
    MigrationQMPBody body;
    // A false result ends the handler without another reply, so Decode has to have answered the
    // request itself.
    if (!Decode(response, request, body)) return;
    Result<json::Value> result =
        server_.manager()->MigrationQMP(request.context(), ActorOf(request),
                                        request.PathValue("id"), body.Execute, body.Arguments);
    if (!result.ok()) {
      // A refusal by the engine is told apart from other failures and answered with 409 and the
      // engine's own words; the rest takes the common error mapping.
      if (const auto* refusal = result.error().As<qmp::ErrorReply>()) {
        // Class "GenericError" with Desc "no such job" gives "qmp: GenericError: no such job";
        // with an empty Class it is "qmp: no such job", without a stray colon.
        const std::string message = refusal->Class.empty()
                                        ? "qmp: " + refusal->Desc
                                        : "qmp: " + refusal->Class + ": " + refusal->Desc;
        return WriteError(response, 409, "engine_refused", message);
      }
      return WriteDomainError(response, result.error());
    }
    // A command that returns null is answered with {"return": {}}, so clients find an object there
    // rather than null.
    QMPReturn reply{result->is_null() ? json::Value::object() : std::move(*result)};
    WriteJSON(response, 200, reply);
  }

  // An order through the monitor, answered with the status after it.
  void Order(http::ResponseWriter& response, http::Request& request,
             Status (runtime::Manager::*order)(const Context&, const std::string&,
                                               const std::string&)) {
    const std::string id = request.PathValue("id");
    // The order arrives as a pointer to a Manager member, so this fits only operations that take
    // context, actor and id. Those with a force flag go through ForceStop instead.
    if (const Status done = (server_.manager()->*order)(request.context(), ActorOf(request), id);
        !done.ok()) {
      return WriteDomainError(response, done.error());
    }
    RespondStatus(response, request);
  }

  void ForceStop(http::ResponseWriter& response, http::Request& request, bool deactivate) {
    ForceBody body;
    // The body is optional: a bare request is valid and means an unforced stop or deactivation.
    if (!DecodeOptional(response, request, body)) return;
    const std::string id = request.PathValue("id");
    runtime::Manager& manager = *server_.manager();
    const Status done =
        deactivate ? manager.Deactivate(request.context(), ActorOf(request), id, body.Force)
                   : manager.ForceStop(request.context(), ActorOf(request), id, body.Force);
    if (!done.ok()) return WriteDomainError(response, done.error());
    RespondStatus(response, request);
  }

  void Lock(http::ResponseWriter& response, http::Request& request) {
    LockBody body;
    if (!Decode(response, request, body)) return;
    // Only the reason and detail come from the body. Holder and time are filled in here, so a
    // caller cannot lock in another's name or backdate a lock.
    const domain::Lock lock{.Reason = body.Reason,
                            .Holder = HolderOf(request),
                            .Since = server_.Now(),
                            .Detail = body.Detail};
    if (const Status locked = server_.manager()->Lock(request.context(), ActorOf(request),
                                                      request.PathValue("id"), lock);
        !locked.ok()) {
      return WriteDomainError(response, locked.error());
    }
    RespondDefinition(response, request);
  }

  void Unlock(http::ResponseWriter& response, http::Request& request) {
    // Only the exact text "true" asks for force; "1" or "TRUE" is handled as an ordinary unlock,
    // not refused.
    const bool force = request.QueryValue("force") == "true";
    // Checked before the manager is called, so a refused request changes nothing. It applies to
    // the lock's own holder as well, who has to leave force out unless they hold full rights.
    if (force && !server_.HasEverything(request, IdentityOf(request))) {
      return WriteError(response, 403, "forbidden",
                        "only an administrator may lift a lock somebody else holds");
    }
    const Status unlocked = server_.manager()->Unlock(
        request.context(), ActorOf(request), request.PathValue("id"), HolderOf(request), force);
    if (!unlocked.ok()) {
      // Tested before the general mapping so that the reply can add who is able to lift the lock.
      if (unlocked.error().Is(domain::ErrLocked)) {
        return WriteError(response, 409, "locked",
                          unlocked.error().message() +
                              "; only the holder may lift it, or an administrator with force");
      }
      return WriteDomainError(response, unlocked.error());
    }
    RespondDefinition(response, request);
  }

  void Reconcile(http::ResponseWriter& response, http::Request& request) {
    ReconcileBody body;
    if (!DecodeOptional(response, request, body)) return;
    // Takes no id from the path: the call is not about a single Execution Space, unlike the other
    // operations here.
    Result<runtime::ReconcileReport> report =
        server_.manager()->Reconcile(request.context(), ActorOf(request), body.Act);
    if (!report.ok()) return WriteDomainError(response, report.error());
    WriteJSON(response, 200, *report);
  }

 private:
  // The status is read after the operation has let go of the mutex: it may show a later change.
  void RespondStatus(http::ResponseWriter& response, http::Request& request) {
    // Runs after the order has succeeded, so an error written from here does not mean that the
    // order was not carried out.
    Result<runtime::ExecutionSpaceStatus> status =
        server_.manager()->Query(request.context(), request.PathValue("id"));
    if (!status.ok()) return WriteDomainError(response, status.error());
    // The definition inside the status passes through VisibleTo for this caller before it is
    // written; RespondDefinition does the same, and a new reply that carries a definition needs it
    // too.
    status->ExecutionSpace = VisibleTo(server_, request, std::move(status->ExecutionSpace));
    WriteJSON(response, 200, *status);
  }

  void RespondDefinition(http::ResponseWriter& response, http::Request& request) {
    // Reads through the database directly, which is why the lifecycle routes need one besides the
    // manager.
    Result<domain::ExecutionSpace> space = store::DefinitionStore(*server_.database())
                                               .GetExecutionSpace(request.context(),
                                                                  request.PathValue("id"));
    if (!space.ok()) return WriteDomainError(response, space.error());
    WriteJSON(response, 200, VisibleTo(server_, request, std::move(*space)));
  }

  Server& server_;
};

}  // namespace

void AddLifecycleHandlers(Server& server, HandlerMap& handlers) {
  // Comes before the check below, so record routes that can do without a manager are still
  // registered on such a server.
  AddRecordHandlers(server, handlers);
  // A server made without the runtime leaves these routes unimplemented.
  if (!server.manager() || !server.database()) return;
  // Each closure holds a copy of this pointer, which keeps the object alive after this function
  // has returned.
  auto lifecycle = std::make_shared<Lifecycle>(server);
  using W = http::ResponseWriter;
  using R = http::Request;
  // The handler is a plain function pointer, so the lambdas passed below cannot capture anything;
  // what differs between routes, such as the incoming flag, is written into their bodies. The
  // stored closure captures by value, because the locals here are gone when it runs.
  auto add = [&](const char* name, void (*handle)(Lifecycle&, W&, R&)) {
    handlers[name] = [lifecycle, handle](W& response, R& request) {
      handle(*lifecycle, response, request);
    };
  };
  add("activate", [](Lifecycle& l, W& w, R& r) { l.Activate(w, r, false); });
  add("activateIncoming", [](Lifecycle& l, W& w, R& r) { l.Activate(w, r, true); });
  add("migrationQMP", [](Lifecycle& l, W& w, R& r) { l.MigrationQMP(w, r); });
  add("systemLoad", [](Lifecycle& l, W& w, R& r) { l.Order(w, r, &runtime::Manager::SystemLoad); });
  add("reset", [](Lifecycle& l, W& w, R& r) { l.Order(w, r, &runtime::Manager::Reset); });
  add("shutdown", [](Lifecycle& l, W& w, R& r) { l.Order(w, r, &runtime::Manager::Shutdown); });
  add("forceStop", [](Lifecycle& l, W& w, R& r) { l.ForceStop(w, r, false); });
  add("deactivate", [](Lifecycle& l, W& w, R& r) { l.ForceStop(w, r, true); });
  add("lockExecutionSpace", [](Lifecycle& l, W& w, R& r) { l.Lock(w, r); });
  add("unlockExecutionSpace", [](Lifecycle& l, W& w, R& r) { l.Unlock(w, r); });
  add("reconcile", [](Lifecycle& l, W& w, R& r) { l.Reconcile(w, r); });
}

}  // namespace tormel::api
