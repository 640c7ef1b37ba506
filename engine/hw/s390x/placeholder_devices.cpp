#include "engine/hw/s390x/placeholder_devices.h"

#include "engine/platform/backends.h"
#include "engine/platform/chardev.h"
#include "engine/platform/placeholder.h"
#include "engine/platform/user_objects.h"

namespace tormel::engine {
namespace {

using Held = PlaceholderDevice;

void ccw_device(ObjectClass& klass) { Held::hold<std::string>(klass, {"devno"}); }

void disk(ObjectClass& klass) {
  Held::hold<Link<BlockBackend>>(klass, {"drive"});
  Held::hold<uint32_t>(klass, {"bootindex"});
}

void scsi_disk(ObjectClass& klass) {
  disk(klass);
  Held::hold<std::string>(klass, {"bus"});
}

void ccw_disk(ObjectClass& klass) {
  ccw_device(klass);
  disk(klass);
}


void network_adapter(ObjectClass& klass) {
  ccw_device(klass);
  Held::hold<Link<NetBackend>>(klass, {"netdev"});
  Held::hold<std::string>(klass, {"mac"});
}

void balloon(ObjectClass& klass) {
  ccw_device(klass);
  Held::hold<bool>(klass, {"free-page-reporting", "deflate-on-oom"});
}

void console(ObjectClass& klass) { Held::hold<Link<Chardev>>(klass, {"chardev"}); }

void terminal(ObjectClass& klass) {
  ccw_device(klass);
  console(klass);
}

constexpr TypeInfo kTypes[] = {
    Held::type_named("scsi-cd", scsi_disk),
    Held::type_named("scsi-hd", scsi_disk),
    Held::type_named("virtio-balloon-ccw", balloon),
    Held::type_named("virtio-blk-ccw", ccw_disk),
    Held::type_named("virtio-net-ccw", network_adapter),
    Held::type_named("virtio-scsi-ccw", ccw_device),
    Held::type_named("x-terminal3270", terminal),
};

}  // namespace

void register_ccw_placeholder_devices(TypeRegistry& registry) {
  for (const TypeInfo& type : kTypes) registry.add(type);
}

}  // namespace tormel::engine
