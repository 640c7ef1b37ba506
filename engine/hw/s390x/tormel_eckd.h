#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/hw/s390x/ccw_device.h"
#include "engine/hw/s390x/tormel_dasd.h"
#include "engine/hw/s390x/tormel_eckd_ckd.h"
#include "engine/platform/backends.h"
#include "engine/platform/user_objects.h"

namespace tormel::engine::s390x {

// A 3390 DASD on a 3990 or 2107 control unit over a plain CKD image. The guest orients itself with
// SEEK, SEARCH ID EQUAL or LOCATE RECORD and moves count, key and data fields of the current
// track; a track not in the cache, or the write-back at the end of a program that changed one,
// defers the program when the device has an I/O thread.
class TormelEckdDevice : public CcwDevice {
 public:
  static const TypeInfo kType;

  TormelEckdDevice();
  ~TormelEckdDevice() override;

  bool realize(EngineError& error) override;
  void reset() override;
  std::optional<uint32_t> boot_index() const override { return bootindex_; }

  int ccw_callback(Subchannel& sch, const Ccw1& ccw) override;
  int do_subchannel_work(Subchannel& sch) override;
  bool finish_deferred(Subchannel& sch) override;

  const CkdStatistics& statistics() const { return cache_.stats; }

 private:
  static void class_init(ObjectClass& klass);
  bool check_properties(EngineError& error);
  void build_rdc();
  void build_rcd();

  int command(Subchannel& sch, const Ccw1& ccw);
  // The write-back at the end of a command that left the track changed.
  int end_command(Subchannel& sch, const Ccw1& ccw, int result);
  int unit_check(Subchannel& sch, uint8_t byte, uint8_t value);
  int command_reject(Subchannel& sch);
  int equipment_check(Subchannel& sch) { return unit_check(sch, 0, 0x10); }
  int file_protected(Subchannel& sch) { return unit_check(sch, 1, 0x04); }
  // The track of a CCHH in guest data, or a unit check.
  int track_of(Subchannel& sch, const uint8_t* cchh, uint32_t& track);
  // A track changed by a write command must lie in the extent and the drive must be writable.
  bool writes_allowed(uint32_t track) const;
  // Loads the track for a command: 0, -EALREADY (deferred) or the unit check's -EIO.
  int load(Subchannel& sch, uint32_t track);
  int orient_record(Subchannel& sch, uint8_t*& count);
  void next_record(bool multitrack);
  int transfer_to_guest(Subchannel& sch, const Ccw1& ccw, const uint8_t* field, size_t length);
  int transfer_from_guest(Subchannel& sch, const Ccw1& ccw, uint8_t* field, size_t length);
  void forget_program();

  int read_field(Subchannel& sch, const Ccw1& ccw, bool count, bool key, bool multitrack);
  int write_field(Subchannel& sch, const Ccw1& ccw, bool key, bool multitrack);
  int read_ipl(Subchannel& sch, const Ccw1& ccw);
  int seek(Subchannel& sch, const Ccw1& ccw);
  int search_id_equal(Subchannel& sch, const Ccw1& ccw);
  int write_record_zero(Subchannel& sch, const Ccw1& ccw);
  int write_count_key_data(Subchannel& sch, const Ccw1& ccw);
  int define_extent(Subchannel& sch, const Ccw1& ccw);
  int locate_record(Subchannel& sch, const Ccw1& ccw);

  Link<BlockBackend> drive_property_;
  Link<IoThread> iothread_;
  std::optional<uint32_t> bootindex_;
  uint32_t cylinders_ = 10017;
  uint16_t cu_type_ = 0x2107;
  uint8_t cu_model_ = 0;
  uint8_t dev_model_ = 0x0A;
  uint32_t cache_tracks_ = 64;
  uint32_t read_ahead_ = 16;
  std::optional<std::string> serial_;

  block::Drive* drive_ = nullptr;
  CkdTrackCache cache_;
  std::array<uint8_t, 64> rdc_{};
  std::array<uint8_t, 256> rcd_{};
  PathGroup path_group_{"tormel_eckd_pgid", "TORMEL ECKD"};

  bool resume_marker_ = false;
  uint32_t resume_ccw_ = 0;
  uint16_t resume_residual_ = 0;

  bool extent_defined_ = false;
  uint8_t extent_permission_ = 0;
  uint16_t extent_block_size_ = 0;
  uint32_t extent_first_ = 0;
  uint32_t extent_last_ = 0;
  bool locate_active_ = false;
  uint8_t locate_operation_ = 0;
  uint8_t locate_orientation_ = 0;
  uint8_t locate_count_ = 0;
  uint16_t locate_tlf_ = 0;
  uint32_t orient_track_ = 0;
  uint8_t orient_record_ = 0;
  bool format_write_ = false;
  bool oriented_ = false;
};

}  // namespace tormel::engine::s390x
