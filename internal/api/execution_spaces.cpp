/*
 * Serves the HTTP requests that list, create, check, suggest, read, change, clone and delete
 * Execution Space definitions. Each handler turns a failed Result into an error reply and returns
 * at once, so what follows may rely on the value. Creating and cloning end in StoreNew, which
 * completes and stores the definition and writes the reply. Changing and deleting go through the
 * server's manager, with the checks in a callback that sees the stored definition. The handlers
 * use the database and the manager without testing them, because the wrapper made at the end has
 * already refused requests that lack either.
 */
#include <algorithm>

#include "internal/api/endpoints.h"
#include "internal/api/execution_space_new.h"
#include "internal/api/server.h"
#include "internal/runtime/manager.h"
#include "internal/store/definition_store.h"
#include "internal/store/node_store.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"
#include "pkg/domain/suggest.h"
#include "pkg/domain/validate.h"
#include "pkg/rbac/rbac.h"

namespace tormel::api {
namespace {

using Handler = void (*)(Server&, http::ResponseWriter&, http::Request&);

struct SpaceList {
  std::vector<domain::ExecutionSpace> ExecutionSpaces;  // Never null.

  void Describe(json::Form& form) { form.Field("execution_spaces", ExecutionSpaces); }
};

// The reply for a definition that passed. A definition that fails is answered as an error instead,
// so `valid` is true in every reply built here.
struct Validated {
  bool Valid = true;
  std::vector<std::string> CommandLine;

  void Describe(json::Form& form) {
    form.Field("valid", Valid);
    form.Field("command_line", CommandLine);
  }
};

struct Argv {
  std::vector<std::string> Arguments;

  void Describe(json::Form& form) { form.Field("argv", Arguments); }
};

struct DevNoDefaults {
  std::string ECKD, FBA, VirtioBlk, VirtioNet, OSA;

  void Describe(json::Form& form) {
    form.Field("eckd", ECKD);
    form.Field("fba", FBA);
    form.Field("virtio-blk", VirtioBlk);
    form.Field("virtio-net", VirtioNet);
    form.Field("osa", OSA);
  }
};

// What a definition editor offers for the next device or adapter.
struct Defaults {
  // The entries are worked out independently of one another, so they are offers for one device or
  // adapter at a time. After one is used, the defaults have to be asked for again with the changed
  // definition.
  DevNoDefaults DevNo;
  std::string DeviceID;
  std::string NetworkID;
  std::vector<domain::StandardVolume> Volumes;
  uint32_t OSAChannelCount = domain::kOSAChannelCount;

  void Describe(json::Form& form) {
    form.Field("devno", DevNo);
    form.Field("device_id", DeviceID);
    form.Field("network_id", NetworkID);
    form.Field("volumes", Volumes);
    form.Field("osa_channel_count", OSAChannelCount);
  }
};

// What a clone may set for itself; the rest comes from the source definition. Volumes is keyed by
// the source's device ids, and has to cover each device that writes a volume, or the clone is
// refused.
struct CloneBody {
  std::string Name;
  uint16_t ExecutionSpaceID = 0;
  std::optional<std::string> Description;  // Absent or null keeps the source's.
  VolumeChoices Volumes;
  std::optional<InstallImage> Install;

  void Describe(json::Form& form) {
    form.Field("name", Name);
    form.OmitEmpty("execution_space_id", ExecutionSpaceID);
    form.OmitEmpty("description", Description);
    form.OmitEmpty("volumes", Volumes);
    form.OmitEmpty("install_image", Install);
  }
};

// Works on the definition passed in alone, so an empty one gives the offers for a definition that
// does not exist yet. Each kind of device starts its search at its own base, such as 0x0100 for
// ECKD and 0x0200 for VirtioBlk. OSA asks for a run of kOSAChannelCount numbers where the others
// ask for one.
Defaults DefaultsFor(const domain::ExecutionSpace& space) {
  // A base without a free run leaves its entry empty.
  auto free = [&](uint32_t base, int count) {
    return domain::SuggestDevNo(space, base, count).value_or("");
  };
  return {.DevNo = {.ECKD = free(0x0100, 1),
                    .FBA = free(0x0180, 1),
                    .VirtioBlk = free(0x0200, 1),
                    .VirtioNet = free(0x0300, 1),
                    .OSA = free(0x0600, int(domain::kOSAChannelCount))},
          .DeviceID = domain::SuggestDeviceID(space, "dasd"),
          .NetworkID = domain::SuggestDeviceID(space, "nic"),
          .Volumes = domain::StandardVolumes()};
}

// Devices that never write a volume of their own.
bool NeedsNoVolume(const domain::DeviceAssignment& device) {
  static const domain::DeviceKind kWithout[] = {
      domain::kDeviceVirtioCDROM, domain::kDeviceInstallationUnit, domain::kDeviceS370Printer,
      domain::kDeviceS370Reader,  domain::kDeviceS370Punch,        domain::kDeviceS370Tape};
  // One of the three reasons is enough: a read-only disk passes whatever its kind, and a device in
  // CCKD format passes even when it is writable. CloneExecutionSpace relies on this to decide
  // which devices may go without a volume choice, so a kind added to the list is no longer asked
  // about there.
  return device.ReadOnly || std::ranges::find(kWithout, device.Kind) != std::end(kWithout) ||
         device.Format == domain::kFormatCCKD;
}

// Pool and volume are copied out of the device, because they are used after the definition that
// held the device has been deleted.
struct Dropped {
  std::string Pool;
  std::string Volume;
};

// The devices named by the `volumes` parameter, in the order given.
Result<std::vector<Dropped>> VolumesToDrop(const domain::ExecutionSpace& space,
                                           std::string_view parameter) {
  // A blank parameter gives an empty list, which makes the caller delete the definition alone.
  // Blank parts are skipped and the others trimmed, so "dasd0, ,dasd1" names the two devices dasd0
  // and dasd1. One unknown device, or one without a pool or volume, fails the whole list, so that
  // nothing is deleted on a request that is partly wrong.
  std::vector<Dropped> dropped;
  parameter = Trim(parameter);
  if (parameter.empty()) return dropped;
  for (std::string_view part : Split(parameter, ',')) {
    part = Trim(part);
    if (part.empty()) continue;
    const domain::DeviceAssignment* device = space.Device(part);
    if (!device) {
      return Errorf("{}: no device {} on this Execution Space", store::ErrNotFound, Quote(part));
    }
    if (device->Pool.empty() || device->Volume.empty()) {
      return Errorf("{}: device {} holds no volume to delete", store::ErrConflict, Quote(part));
    }
    dropped.push_back({device->Pool, device->Volume});
  }
  return dropped;
}

void ListExecutionSpaces(Server& server, http::ResponseWriter& response, http::Request& request) {
  Result<std::vector<domain::ExecutionSpace>> spaces =
      store::DefinitionStore(*server.database())
          .ListExecutionSpaces(request.context(), request.PathValue("id"));
  if (!spaces.ok()) return WriteDomainError(response, spaces.error());
  SpaceList list;
  // Each definition passes through VisibleTo with the request before it is sent, as it does in the
  // other replies that carry one. The list is moved from here and must not be read afterwards.
  for (domain::ExecutionSpace& space : *spaces) {
    list.ExecutionSpaces.push_back(VisibleTo(server, request, std::move(space)));
  }
  WriteJSON(response, 200, list);
}

void CreateExecutionSpace(Server& server, http::ResponseWriter& response, http::Request& request) {
  const std::string node_id = request.PathValue("id");
  ExecutionSpaceBody body;
  if (!Decode(response, request, body)) return;
  const store::DefinitionStore definitions(*server.database());
  const Result<std::string> id = ClaimID(body.ID, "part", [&](const std::string& wanted) -> Status {
    TRY(definitions.GetExecutionSpace(request.context(), wanted));
    return {};
  });
  if (!id.ok()) return WriteDomainError(response, id.error());
  body.ID = *id;
  StoreNew(server, response, request, body.ToDomain(node_id), body.Volumes, body.Install, "");
}

// Checks a posted definition without storing it. The Node is read first, since both the checks and
// the command line depend on it. The body is taken as posted: adapters get no addresses and
// consoles are not moved, and neither CheckAgainstNode nor VolumesNotShared is called. A
// definition that passes here can therefore still be refused when it is created.
void ValidateExecutionSpace(Server& server, http::ResponseWriter& response,
                            http::Request& request) {
  const Result<domain::Node> node =
      store::NodeStore(*server.database()).GetNode(request.context(), request.PathValue("id"));
  if (!node.ok()) return WriteDomainError(response, node.error());
  ExecutionSpaceBody body;
  if (!Decode(response, request, body)) return;
  const domain::ExecutionSpace space = body.ToDomain(node->ID);
  if (const Status valid = domain::ValidateExecutionSpace(
          space, &*node, &server.manager()->layout(), ArchitecturesOf(server));
      !valid.ok()) {
    return WriteDomainError(response, valid.error());
  }
  Result<std::vector<std::string>> argv = server.manager()->CommandLine(space, *node, "validation");
  if (!argv.ok()) return WriteDomainError(response, argv.error());
  WriteJSON(response, 200, Validated{.CommandLine = std::move(*argv)});
}

// Builds a proposal from the Node and its present definitions and stores nothing. The number and
// the console ports are not reserved, so two callers who ask before either one creates can be
// offered the same ones. The other definitions are needed twice, for a free number and for console
// ports that are not in use.
void SuggestedExecutionSpace(Server& server, http::ResponseWriter& response,
                             http::Request& request) {
  const Context& ctx = request.context();
  const Result<domain::Node> node =
      store::NodeStore(*server.database()).GetNode(ctx, request.PathValue("id"));
  if (!node.ok()) return WriteDomainError(response, node.error());
  const Result<std::vector<domain::ExecutionSpace>> others =
      store::DefinitionStore(*server.database()).ListExecutionSpaces(ctx, node->ID);
  if (!others.ok()) return WriteDomainError(response, others.error());
  domain::ExecutionSpace space = domain::SuggestedDefinition(*node);
  space.ExecutionSpaceID = domain::NextExecutionSpaceID(*others);
  SettleConsoles(space, *others);
  WriteJSON(response, 200, VisibleTo(server, request, std::move(space)));
}

void NewExecutionSpaceDefaults(Server&, http::ResponseWriter& response, http::Request&) {
  WriteJSON(response, 200, DefaultsFor(domain::ExecutionSpace{}));
}

void ExecutionSpaceDefaults(Server& server, http::ResponseWriter& response,
                            http::Request& request) {
  const Result<domain::ExecutionSpace> space =
      store::DefinitionStore(*server.database())
          .GetExecutionSpace(request.context(), request.PathValue("id"));
  if (!space.ok()) return WriteDomainError(response, space.error());
  WriteJSON(response, 200, DefaultsFor(*space));
}

// Asks the manager and not the store, because the reply is the manager's status with the
// definition inside it. Only that inner definition goes through VisibleTo; the rest of the status
// is sent as the manager gave it.
void GetExecutionSpace(Server& server, http::ResponseWriter& response, http::Request& request) {
  Result<runtime::ExecutionSpaceStatus> status =
      server.manager()->Query(request.context(), request.PathValue("id"));
  if (!status.ok()) return WriteDomainError(response, status.error());
  status->ExecutionSpace = VisibleTo(server, request, std::move(status->ExecutionSpace));
  WriteJSON(response, 200, *status);
}

// Builds the command line from the stored definition, unlike validation, which uses the posted
// one. The Node comes from the definition's NodeID, because the path's id names the Execution
// Space.
void CommandLine(Server& server, http::ResponseWriter& response, http::Request& request) {
  const Context& ctx = request.context();
  const Result<domain::ExecutionSpace> space =
      store::DefinitionStore(*server.database()).GetExecutionSpace(ctx, request.PathValue("id"));
  if (!space.ok()) return WriteDomainError(response, space.error());
  const Result<domain::Node> node =
      store::NodeStore(*server.database()).GetNode(ctx, space->NodeID);
  if (!node.ok()) return WriteDomainError(response, node.error());
  Result<std::vector<std::string>> argv = server.manager()->CommandLine(*space, *node, "preview");
  if (!argv.ok()) return WriteDomainError(response, argv.error());
  WriteJSON(response, 200, Argv{std::move(*argv)});
}

// Replaces the whole definition, not single fields: apart from what the callback restores or fills
// in, a field left out of the body does not keep its stored value. The first read serves only the
// early refusal; the values that are kept come from the definition handed to the callback.
void UpdateExecutionSpace(Server& server, http::ResponseWriter& response, http::Request& request) {
  const Context& ctx = request.context();
  const std::string id = request.PathValue("id");
  const Result<domain::ExecutionSpace> seen =
      store::DefinitionStore(*server.database()).GetExecutionSpace(ctx, id);
  if (!seen.ok()) return WriteDomainError(response, seen.error());
  // Before the body is read: a locked definition is refused whatever it would become.
  if (const Status unlocked = seen->Locked("change its definition"); !unlocked.ok()) {
    return WriteDomainError(response, unlocked.error());
  }
  domain::ExecutionSpace body;
  if (!Decode(response, request, body)) return;

  // The body was read without the mutex; the merge and the checks run under it, against the
  // definition as it is stored then.
  Result<domain::ExecutionSpace> updated = server.manager()->UpdateExecutionSpace(
      ctx, id, [&](const domain::ExecutionSpace& stored) -> Result<domain::ExecutionSpace> {
        // Works on a copy, so the decoded body stays as it was. The four fields taken from the
        // stored definition cannot be changed through this request: a body that names another Node
        // or carries a different lock has those values overwritten without an error.
        domain::ExecutionSpace space = body;
        space.ID = stored.ID;
        space.NodeID = stored.NodeID;
        space.DesiredState = stored.DesiredState;
        space.Lock = stored.Lock;
        // Must come before the checks, so that they see the addresses that will be stored. An
        // adapter sent without one keeps its old address if its id is unchanged; renaming the
        // adapter gives it a new one.
        GiveAdaptersAddresses(space, &stored);
        const domain::Node node =
            TRY(store::NodeStore(*server.database()).GetNode(ctx, space.NodeID));
        // A failure in any of these steps leaves the callback with an error in place of a
        // definition, and the request ends in that error without an audit record.
        TRY(domain::ValidateExecutionSpace(space, &node, &server.manager()->layout(),
                                           ArchitecturesOf(server)));
        TRY(CheckAgainstNode(server, ctx, space, node));
        TRY(VolumesNotShared(server, ctx, space, node));
        return space;
      });
  if (!updated.ok()) return WriteDomainError(response, updated.error());
  server.auditor().AuditKind(ctx, ActorOf(request), "update-execution-space", "execution-space",
                             updated->ID, "success", updated->Name);
  WriteJSON(response, 200, VisibleTo(server, request, std::move(*updated)));
}

void CloneExecutionSpace(Server& server, http::ResponseWriter& response, http::Request& request) {
  // The empty last argument asks about all Execution Spaces, since the new one has no id yet that
  // a narrower permission could name. This is settled before the source is read.
  if (!server.MayAlsoAbout(request, rbac::kExecutionSpaces, rbac::kWrite, "")) {
    return WriteError(response, 403, "forbidden",
                      "cloning makes a new Execution Space, which needs Execution Spaces: write "
                      "over all of them");
  }
  const Result<domain::ExecutionSpace> source =
      store::DefinitionStore(*server.database())
          .GetExecutionSpace(request.context(), request.PathValue("id"));
  if (!source.ok()) return WriteDomainError(response, source.error());
  CloneBody body;
  if (!Decode(response, request, body)) return;

  domain::ExecutionSpace copy =
      domain::CloneDefinition(*source, std::string(Trim(body.Name)), body.ExecutionSpaceID);
  // Tests whether a description was sent, not whether it has text: an empty string clears the
  // copy's description, while an absent one keeps the source's.
  if (body.Description) copy.Description = *body.Description;
  // A clone must not write to its source's disks, so each device that writes needs an entry in the
  // body's volumes. With a read-only first device, a writable second one and no choices, the
  // refusal names devices[1].volume. The loop stops at the first such device, so a caller may have
  // to answer for several in turn.
  for (size_t i = 0; i < copy.Devices.size(); ++i) {
    const domain::DeviceAssignment& device = copy.Devices[i];
    if (body.Volumes.contains(device.ID) || NeedsNoVolume(device)) continue;
    domain::ValidationError problem;
    problem.Add(fmt::format("devices[{}].volume", i),
                "say which volume {} gets: a new one, or one nobody else writes", device.ID);
    return WriteDomainError(response, problem.OrNil().error());
  }
  StoreNew(server, response, request, std::move(copy), body.Volumes, body.Install,
           "cloned from " + source->Name);
}

void DeleteExecutionSpace(Server& server, http::ResponseWriter& response, http::Request& request) {
  const Context& ctx = request.context();
  const std::string id = request.PathValue("id");
  std::vector<Dropped> dropped;
  // Carries the refusal past the manager, whose Status holds just the message, so that it can be
  // answered as a 403. It has to be looked at before `done`, which is a failure in that case too.
  bool forbidden = false;
  domain::ExecutionSpace deleted;
  const Status done = server.manager()->DeleteExecutionSpace(
      ctx, id, [&](const domain::ExecutionSpace& space) -> Status {
        dropped = TRY(VolumesToDrop(space, request.QueryValue("volumes")));
        // The storage permission is asked for only when volumes are named; deleting the definition
        // alone does not need it. An error from the callback is meant to stop the deletion, so the
        // checks on the volumes belong here and not after it.
        if (!dropped.empty() && !server.MayAlsoAbout(request, rbac::kStorage, rbac::kWrite, "")) {
          forbidden = true;
          return Error("the volumes may not be deleted");
        }
        if (!dropped.empty()) {
          // A pool's path names a directory of the Node's own host, not of this one.
          const domain::Node node =
              TRY(store::NodeStore(*server.database()).GetNode(ctx, space.NodeID));
          if (!node.IsLocal()) {
            return Errorf("{}: volumes of Node {} are deleted by its own daemon", ErrNotLocal,
                          node.Name);
          }
        }
        // A copy, because the parameter is only lent to the callback and the volumes' Node is
        // needed after the definition is gone.
        deleted = space;
        return {};
      });
  if (forbidden) {
    return WriteError(response, 403, "forbidden",
                      "deleting the volumes as well needs " +
                          rbac::Permission{rbac::kStorage, rbac::kWrite}.String());
  }
  if (done.Is(runtime::ErrStillActive)) {
    return WriteError(response, 409, "still_active",
                      "deactivate the Execution Space before deleting its definition");
  }
  if (!done.ok()) return WriteDomainError(response, done.error());
  const std::string actor = ActorOf(request);
  server.auditor().AuditKind(ctx, actor, "delete-execution-space", "execution-space", id, "success",
                             "");

  // Volumes go after the definition. The other way round, a failed deletion would leave a
  // definition whose disks are missing. One volume that cannot be deleted does not stop the
  // others: it is logged and collected for the reply.
  std::vector<std::string> kept;
  for (const Dropped& volume : dropped) {
    const Status removed =
        server.manager()->DeleteVolume(ctx, actor, deleted.NodeID, volume.Pool, volume.Volume);
    if (removed.ok()) continue;
    const std::string named = volume.Pool + "/" + volume.Volume;
    server.log().Error("deleting a volume with its Execution Space", "volume", named, "error",
                       removed.error());
    kept.push_back(named + ": " + removed.error().message());
  }
  if (kept.empty()) {
    response.WriteHeader(204);
    return;
  }
  // The deletion of the definition stands, so the status is 200 even though volumes remain. The
  // message lists each as pool/volume with its reason, parted by semicolons.
  WriteError(response, 200, "volumes_kept",
             "the Execution Space was deleted; these volumes were not: " + Join(kept, "; "));
}

}  // namespace

// Enters each handler under the name that a route record uses to find it. The wrappers hold the
// server by reference, so it must outlive the map and whatever copies are made of its entries. The
// database and the manager are tested on each request, not when the handlers are entered.
void AddExecutionSpaceHandlers(Server& server, HandlerMap& handlers) {
  const std::pair<const char*, Handler> table[] = {
      {"listExecutionSpaces", ListExecutionSpaces},
      {"createExecutionSpace", CreateExecutionSpace},
      {"validateExecutionSpace", ValidateExecutionSpace},
      {"suggestedExecutionSpace", SuggestedExecutionSpace},
      {"newExecutionSpaceDefaults", NewExecutionSpaceDefaults},
      {"cloneExecutionSpace", CloneExecutionSpace},
      {"getExecutionSpace", GetExecutionSpace},
      {"updateExecutionSpace", UpdateExecutionSpace},
      {"deleteExecutionSpace", DeleteExecutionSpace},
      {"executionSpaceDefaults", ExecutionSpaceDefaults},
      {"commandLine", CommandLine},
  };
  for (const auto& [name, handler] : table) {
    handlers[name] = [&server, handler](http::ResponseWriter& response, http::Request& request) {
      if (!server.database()) return WriteDomainError(response, Error("no state database"));
      if (!server.manager()) {
        return WriteDomainError(response, Error("this server manages no Execution Spaces"));
      }
      handler(server, response, request);
    };
  }
}

}  // namespace tormel::api
