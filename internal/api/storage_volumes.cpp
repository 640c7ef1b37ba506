/*
 * Answers the volume requests of a node by handing them to the runtime manager. A handler first
 * gets the manager, then decodes its body if it takes one, and passes the path, query and body
 * values on in one call. The outcome goes back through Reply, or through WriteDomainError when the
 * manager refuses. Nothing is kept between requests; AddVolumeHandlers ties the functions to the
 * server and enters them in the handler map.
 */
#include "internal/api/storage_volumes.h"

#include "internal/api/server.h"
#include "internal/runtime/manager.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"

namespace tormel::api {
namespace {

// Cylinders counts only for an ECKD or empty Kind, SizeBytes only for the other kinds;
// CreateVolume ignores the one that does not apply.
struct VolumeBody {
  std::string Pool;
  std::string Name;
  uint32_t Cylinders = 0;
  std::string Kind;
  uint64_t SizeBytes = 0;

  void Describe(json::Form& form) {
    form.Field("pool", Pool);
    form.Field("name", Name);
    form.Field("cylinders", Cylinders);
    form.Field("kind", Kind);
    form.Field("size_bytes", SizeBytes);
  }
};

struct AlignBody {
  std::string Pool;

  void Describe(json::Form& form) { form.Field("pool", Pool); }
};

// Name is not the volume to convert: that one is named by the path, and both names go to the
// manager.
struct ConvertBody {
  std::string Pool;
  std::string Name;

  void Describe(json::Form& form) {
    form.Field("pool", Pool);
    form.Field("name", Name);
  }
};

struct VolumeList {
  std::vector<domain::Volume> Volumes;
  std::vector<domain::StandardVolume> Geometries;

  void Describe(json::Form& form) {
    form.Field("volumes", Volumes);
    form.Field("geometries", Geometries);
  }
};

// Answers and gives null when the server runs without a manager.
runtime::Manager* ManagerOf(Server& server, http::ResponseWriter& response) {
  runtime::Manager* manager = server.manager();
  if (!manager) WriteDomainError(response, Error("no runtime manager"));
  return manager;
}

// The status applies to success alone; on failure WriteDomainError answers from the error. The
// volume may be dereferenced only after the ok check.
void Reply(http::ResponseWriter& response, int status, const Result<domain::Volume>& volume) {
  if (!volume.ok()) return WriteDomainError(response, volume.error());
  WriteJSON(response, status, *volume);
}

void ListVolumes(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  // ManagerOf has already written the error, so a handler must return here without touching the
  // response again.
  if (!manager) return;
  Result<std::vector<domain::Volume>> volumes =
      manager->ListVolumes(request.context(), request.PathValue("id"), request.QueryValue("pool"));
  if (!volumes.ok()) return WriteDomainError(response, volumes.error());
  // The geometries do not depend on the node or the pool, so they are the same in each answer. The
  // volumes are moved out and must not be used afterwards.
  WriteJSON(response, 200, VolumeList{std::move(*volumes), domain::StandardVolumes()});
}

// Kind picks both the manager call and the unit of size. An empty kind means ECKD, sized in
// cylinders. For example, kind virtio-scsi with size_bytes 1073741824 becomes CreateSizedVolume
// with the raw format and that byte count.
void CreateVolume(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  VolumeBody body;
  if (!Decode(response, request, body)) return;
  const std::string actor = ActorOf(request);
  const std::string node_id = request.PathValue("id");
  const Context& ctx = request.context();
  if (body.Kind.empty() || body.Kind == domain::kVolumeECKD.str()) {
    return Reply(response, 201,
                 manager->CreateVolume(ctx, actor, node_id, body.Pool, body.Name, body.Cylinders));
  }
  domain::VolumeFormat format;
  if (body.Kind == "fba") {
    format = domain::kVolumeFBA;
  } else if (body.Kind == "virtio-blk" || body.Kind == "virtio-scsi") {
    // Both virtio kinds end in the same format, so the manager is not told which of the two was
    // asked for.
    format = domain::kVolumeRaw;
  } else {
    return WriteError(response, 400, "invalid",
                      fmt::format("unknown volume kind {}", Quote(body.Kind)));
  }
  Reply(response, 201,
        manager->CreateSizedVolume(ctx, actor, node_id, body.Pool, body.Name, format,
                                   body.SizeBytes));
}

// The body goes to the pool as it arrives: only the pool's room bounds it.
void UploadImage(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  // Stays 0 when the request has neither header, so the manager is then told of an empty upload.
  int64_t declared = 0;
  if (request.headers().Has("Content-Length")) {
    // A header of 4096 with blanks around it gives 4096, while -1 is refused before the manager is
    // called.
    const std::optional<int64_t> length =
        ParseInt<int64_t>(Trim(request.headers().Get("Content-Length")));
    if (!length || *length < 0) {
      return WriteError(response, 400, "malformed", "the Content-Length is not a byte count");
    }
    declared = *length;
  } else if (request.headers().Has("Transfer-Encoding")) {
    // A body sent with a transfer coding and no Content-Length has no size known up front, and the
    // manager needs one.
    return WriteError(response, 411, "length_required", "an image upload must declare its length");
  }
  // Hands the body over piece by piece, so the image is not gathered in memory here. It holds the
  // request by reference and may be used only while this handler runs.
  const runtime::BodyReader body = [&request](std::span<char> buffer) {
    return request.ReadBody(buffer);
  };
  Reply(
      response, 201,
      manager->UploadImage(request.context(), ActorOf(request), request.PathValue("id"),
                           request.QueryValue("pool"), request.QueryValue("name"), declared, body));
}

void AlignVolume(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  AlignBody body;
  if (!Decode(response, request, body)) return;
  Reply(response, 200,
        manager->AlignVolume(request.context(), ActorOf(request), request.PathValue("id"),
                             body.Pool, request.PathValue("name")));
}

void ConvertVolume(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  ConvertBody body;
  if (!Decode(response, request, body)) return;
  Reply(response, 201,
        manager->ConvertVolume(request.context(), ActorOf(request), request.PathValue("id"),
                               body.Pool, request.PathValue("name"), body.Name));
}

void UpdateVolume(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  // The body is decoded straight into the runtime's own type, so a field added there reaches
  // clients too. The pool therefore comes from the query.
  runtime::VolumeChange change;
  if (!Decode(response, request, change)) return;
  Reply(response, 200,
        manager->UpdateVolume(request.context(), ActorOf(request), request.PathValue("id"),
                              request.QueryValue("pool"), request.PathValue("name"), change));
}

void DeleteVolume(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  // A deletion yields a Status with no volume to show, so it bypasses Reply and answers 204
  // without a body.
  const Status deleted =
      manager->DeleteVolume(request.context(), ActorOf(request), request.PathValue("id"),
                            request.QueryValue("pool"), request.PathValue("name"));
  if (!deleted.ok()) return WriteDomainError(response, deleted.error());
  WriteJSON(response, 204);
}

}  // namespace

void AddVolumeHandlers(Server& server, HandlerMap& handlers) {
  // Wraps a plain function in a closure of the handler map's shape. The function pointer is
  // copied, but the server is held by reference and must outlive the map's entries.
  const auto bind = [&server](void (*handler)(Server&, http::ResponseWriter&, http::Request&)) {
    return [&server, handler](http::ResponseWriter& response, http::Request& request) {
      handler(server, response, request);
    };
  };
  handlers["listVolumes"] = bind(ListVolumes);
  handlers["createVolume"] = bind(CreateVolume);
  handlers["uploadImage"] = bind(UploadImage);
  handlers["alignVolume"] = bind(AlignVolume);
  handlers["convertVolume"] = bind(ConvertVolume);
  handlers["updateVolume"] = bind(UpdateVolume);
  handlers["deleteVolume"] = bind(DeleteVolume);
}

}  // namespace tormel::api
