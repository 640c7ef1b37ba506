#pragma once

#include "engine/hw/s390x/tormel_osa.h"
#include "engine/hw/s390x/virtio_ccw.h"
#include "engine/hw/virtio/virtio_balloon.h"
#include "engine/hw/virtio/virtio_blk.h"
#include "engine/hw/virtio/virtio_net.h"
#include "engine/hw/virtio/virtio_scsi.h"
#include "engine/platform/backends.h"
#include "engine/platform/block/drive.h"
#include "engine/platform/object.h"

namespace tormel::engine::s390x {

// "virtio-blk-ccw": a virtio disk on a drive, bootable by its boot index.
class VirtioBlkCcw : public VirtioCcwDevice {
 public:
  static const TypeInfo kType;

  VirtioBlkCcw() : VirtioCcwDevice(kType) {}
  ~VirtioBlkCcw() override;

  std::optional<uint32_t> boot_index() const override { return bootindex_; }
  // What the firmware loads from; null when the property names no drive.
  block::Drive* drive() const;

 protected:
  std::unique_ptr<virtio::VirtioDevice> create_device(EngineError& error) override;

 private:
  static void class_init(ObjectClass& klass);

  Link<BlockBackend> drive_property_;
  std::optional<uint32_t> bootindex_;
};

// "virtio-balloon-ccw".
class VirtioBalloonCcw : public VirtioCcwDevice {
 public:
  static const TypeInfo kType;

  VirtioBalloonCcw() : VirtioCcwDevice(kType) {}

 protected:
  std::unique_ptr<virtio::VirtioDevice> create_device(EngineError& error) override;

 private:
  static void class_init(ObjectClass& klass);

  bool free_page_reporting_ = false;
  bool deflate_on_oom_ = false;
};

// "virtio-net-ccw": a network adapter on a -netdev backend.
class VirtioNetCcw : public VirtioCcwDevice {
 public:
  static const TypeInfo kType;

  VirtioNetCcw() : VirtioCcwDevice(kType) {}
  ~VirtioNetCcw() override;

 protected:
  std::unique_ptr<virtio::VirtioDevice> create_device(EngineError& error) override;

 private:
  static void class_init(ObjectClass& klass);

  Link<NetBackend> netdev_;
  std::optional<MacAddress> mac_;
  virtio::NetDevice* net_ = nullptr;
};

// "virtio-scsi-ccw": the controller that "scsi-hd" and "scsi-cd" attach to as ID.0.
class VirtioScsiCcw : public VirtioCcwDevice, public virtio::ScsiHost {
 public:
  static const TypeInfo kType;

  VirtioScsiCcw() : VirtioCcwDevice(kType) {}

  virtio::ScsiBus* scsi_bus() override {
    return static_cast<virtio::ScsiController*>(virtio_device());
  }

 protected:
  std::unique_ptr<virtio::VirtioDevice> create_device(EngineError&) override {
    return std::make_unique<virtio::ScsiController>();
  }
};

// Also the SCSI disks.
void register_virtio_ccw_devices(TypeRegistry& registry);

}  // namespace tormel::engine::s390x
