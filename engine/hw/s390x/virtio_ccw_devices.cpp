/*
 * Defines four virtio device types for the channel subsystem and registers them together with the
 * SCSI disk types. Each TypeInfo links a type to the common transport; where there is a
 * class_init, it ties user properties to member fields, which create_device later reads to build
 * the device model. The transport base owns that model. The disk and the network adapter also
 * attach to a host backend, and their destructors deal with that backend before the base destroys
 * the model.
 */
#include "engine/hw/s390x/virtio_ccw_devices.h"

#include "engine/platform/block/drive.h"

namespace tormel::engine::s390x {

const TypeInfo VirtioBlkCcw::kType{.name = "virtio-blk-ccw",
                                   .parent = &VirtioCcwDevice::kType,
                                   .class_init = &VirtioBlkCcw::class_init,
                                   .instance_init = &instance_of<VirtioBlkCcw>};

void VirtioBlkCcw::class_init(ObjectClass& klass) {
  klass.description = "Virtio block device on the channel subsystem";
  klass.add_field("drive", &VirtioBlkCcw::drive_property_, "Drive of the disk");
  klass.add_field("bootindex", &VirtioBlkCcw::bootindex_, "Place in the boot order");
}

// This body runs before the base class releases its virtio device, so the drive is drained while
// the device that uses it still exists. The cast skips an unset link.
VirtioBlkCcw::~VirtioBlkCcw() {
  if (auto* drive = dynamic_cast<block::Drive*>(drive_property_.target)) drive->drain();
}

block::Drive* VirtioBlkCcw::drive() const {
  return dynamic_cast<block::Drive*>(drive_property_.target);
}

std::unique_ptr<virtio::VirtioDevice> VirtioBlkCcw::create_device(EngineError& error) {
  block::Drive* drive = this->drive();
  // drive() returns null for an unset property and also for a backend that is not a block::Drive,
  // so both end here with the same message.
  if (drive == nullptr) return error.set("a virtio disk needs a drive"), nullptr;
  if (!drive->attach(error)) return nullptr;
  return std::make_unique<virtio::BlockDevice>(*drive);
}

const TypeInfo VirtioBalloonCcw::kType{.name = "virtio-balloon-ccw",
                                       .parent = &VirtioCcwDevice::kType,
                                       .class_init = &VirtioBalloonCcw::class_init,
                                       .instance_init = &instance_of<VirtioBalloonCcw>};

void VirtioBalloonCcw::class_init(ObjectClass& klass) {
  klass.description = "Virtio memory balloon on the channel subsystem";
  klass.add_field("free-page-reporting", &VirtioBalloonCcw::free_page_reporting_,
                  "Report free pages to the host");
  klass.add_field("deflate-on-oom", &VirtioBalloonCcw::deflate_on_oom_,
                  "Deflate the balloon when the guest runs out of memory");
}

std::unique_ptr<virtio::VirtioDevice> VirtioBalloonCcw::create_device(EngineError&) {
  return std::make_unique<virtio::BalloonDevice>(deflate_on_oom_, free_page_reporting_);
}

namespace {
unsigned next_default_mac = 0;
}  // namespace

const TypeInfo VirtioNetCcw::kType{.name = "virtio-net-ccw",
                                   .parent = &VirtioCcwDevice::kType,
                                   .class_init = &VirtioNetCcw::class_init,
                                   .instance_init = &instance_of<VirtioNetCcw>};

void VirtioNetCcw::class_init(ObjectClass& klass) {
  klass.description = "Virtio network adapter on the channel subsystem";
  klass.add_field("netdev", &VirtioNetCcw::netdev_, "Network backend of the frames");
  klass.add_field("mac", &VirtioNetCcw::mac_, "MAC address of the adapter");
}

VirtioNetCcw::~VirtioNetCcw() {
  if (netdev_.target != nullptr && net_ != nullptr) netdev_.target->detach(*net_);
}

std::unique_ptr<virtio::VirtioDevice> VirtioNetCcw::create_device(EngineError& error) {
  if (!mac_) {
    // The first adapter without a configured address ends in 0x56, the next in 0x57. An adapter
    // that has its own address leaves the counter alone.
    mac_ = MacAddress{{0x52, 0x54, 0x00, 0x12, 0x35, static_cast<uint8_t>(0x56 + next_default_mac++)}};
  }
  auto device = std::make_unique<virtio::NetDevice>(mac_->bytes, netdev_.target);
  // When attaching fails, the local owner destroys the device and net_ stays null, so the
  // destructor does not detach a device that was never attached.
  if (netdev_.target != nullptr && !netdev_.target->attach(*device, error)) return nullptr;
  net_ = device.get();
  return device;
}

const TypeInfo VirtioScsiCcw::kType{.name = "virtio-scsi-ccw",
                                    .parent = &VirtioCcwDevice::kType,
                                    .instance_init = &instance_of<VirtioScsiCcw>};

void register_virtio_ccw_devices(TypeRegistry& registry) {
  registry.add(VirtioNetCcw::kType);
  registry.add(VirtioScsiCcw::kType);
  virtio::register_scsi_disk_types(registry);
  registry.add(VirtioBlkCcw::kType);
  registry.add(VirtioBalloonCcw::kType);
}

}  // namespace tormel::engine::s390x
