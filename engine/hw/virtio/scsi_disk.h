#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/platform/backends.h"
#include "engine/platform/block/drive.h"
#include "engine/platform/device.h"

// SCSI disks and CD-ROMs on a drive, as a virtio SCSI controller carries them: one logical unit
// each, on the controller's next free target.
namespace tormel::engine::virtio {

inline constexpr uint8_t kScsiGood = 0x00;
inline constexpr uint8_t kScsiCheckCondition = 0x02;
inline constexpr size_t kScsiSenseSize = 18;

// The outcome of one command: its status, the sense data of a check condition and what it read.
struct ScsiResult {
  uint8_t status = kScsiGood;
  std::vector<uint8_t> sense;
  std::vector<uint8_t> data_in;
};

class ScsiDisk;

// What a disk attaches to.
class ScsiBus {
 public:
  virtual ~ScsiBus() = default;
  // The target the disk is given; none when the bus is full.
  virtual std::optional<uint16_t> attach(ScsiDisk& disk) = 0;
  virtual void detach(ScsiDisk& disk) = 0;
};

// An object that has SCSI buses: the controller, found by the disk's "bus" property ("ID.0").
class ScsiHost {
 public:
  virtual ~ScsiHost() = default;
  virtual ScsiBus* scsi_bus() = 0;
};

class ScsiDisk : public Device {
 public:
  static const TypeInfo kHardDiskType;
  static const TypeInfo kCdType;

  explicit ScsiDisk(const TypeInfo& type);
  ~ScsiDisk() override;

  bool realize(EngineError& error) override;

  bool is_cd() const { return &type() == &kCdType; }
  uint32_t block_size() const { return is_cd() ? 2048 : 512; }
  uint16_t target() const { return target_; }
  std::optional<uint32_t> boot_index() const { return bootindex_; }
  // The bus forgets the disk, or the disk its bus when the bus goes first.
  void bus_gone() { bus_ = nullptr; }

  // One command: `data_out` is what the initiator sent, `room` how much it can take back.
  ScsiResult execute(std::span<const uint8_t> cdb, std::span<const uint8_t> data_out, size_t room);

 private:
  static void class_init(ObjectClass& klass);

  // Refuses a command it does not know, and says so under -d unimp.
  ScsiResult unknown(uint8_t op) const;
  ScsiResult inquiry(std::span<const uint8_t> cdb);
  ScsiResult mode_sense(std::span<const uint8_t> cdb);
  // A CD-ROM drive's answers about its disc, which is always one finished session holding one
  // data track.
  ScsiResult read_toc(std::span<const uint8_t> cdb, uint64_t blocks);
  ScsiResult get_configuration(std::span<const uint8_t> cdb, bool medium, uint64_t blocks);
  ScsiResult read_disc_information(std::span<const uint8_t> cdb);
  ScsiResult read_track_information(std::span<const uint8_t> cdb, uint64_t blocks);
  ScsiResult event_status(std::span<const uint8_t> cdb, bool medium);
  ScsiResult transfer(bool write, uint64_t lba, uint32_t blocks, std::span<const uint8_t> data_out);

  Link<BlockBackend> drive_property_;
  std::optional<uint32_t> bootindex_;
  std::string bus_name_;
  block::Drive* drive_ = nullptr;
  ScsiBus* bus_ = nullptr;
  uint16_t target_ = 0;
};

// Sense data in fixed format.
std::vector<uint8_t> scsi_sense(uint8_t key, uint8_t asc, uint8_t ascq = 0);

void register_scsi_disk_types(TypeRegistry& registry);

}  // namespace tormel::engine::virtio
