#include "engine/hw/s390x/placeholder_devices.h"

#include <cerrno>

#include "engine/hw/s390x/ccw_device.h"

#include "engine/platform/backends.h"
#include "engine/platform/chardev.h"
#include "engine/platform/placeholder.h"
#include "engine/platform/user_objects.h"

namespace tormel::engine {
namespace {

using Held = PlaceholderDevice;

// A disk whose commands are not emulated yet: it has a subchannel, answers SENSE ID, rejects every
// other command, and can be the boot device.
class CcwDiskStandIn : public s390x::CcwDevice {
 public:
  static constexpr TypeInfo kType{.name = "ccw-disk-stand-in", .parent = &CcwDevice::kType};

  using CcwDevice::CcwDevice;

  bool realize(EngineError& error) override {
    const s390x::SenseId id{.cu_type = 0x2107, .dev_type = 0x3390, .dev_model = 0x0C};
    constexpr uint8_t kChpidType = 0x1A;
    return create_subchannel(id, kChpidType, error);
  }

  int ccw_callback(s390x::Subchannel&, const s390x::Ccw1&) override { return -ENOSYS; }

  std::optional<uint32_t> boot_index() const override {
    const std::optional<std::string> text = property("bootindex");
    uint32_t index = 0;
    EngineError ignored;
    if (!text || text->empty() || !parse_value(*text, index, ignored)) return std::nullopt;
    return index;
  }
};

using HeldCcwDisk = Placeholder<CcwDiskStandIn>;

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

// The subchannel's device holds `devno` and `loadparm` itself.
void eckd_disk(ObjectClass& klass) {
  HeldCcwDisk::hold<Link<BlockBackend>>(klass, {"drive"});
  HeldCcwDisk::hold<uint32_t>(klass, {"bootindex"});
  HeldCcwDisk::hold<Link<IoThread>>(klass, {"iothread"});
  HeldCcwDisk::hold<uint32_t>(klass, {"cylinders", "cache-tracks", "read-ahead"});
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
    Held::type_named("sclpconsole", console),
    Held::type_named("scsi-cd", scsi_disk),
    Held::type_named("scsi-hd", scsi_disk),
    HeldCcwDisk::type_named("tormel-eckd", eckd_disk),
    Held::type_named("tormel-osa", network_adapter),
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
