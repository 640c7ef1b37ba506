#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "engine/hw/s390x/ccw_device.h"
#include "engine/hw/s390x/tormel_dasd.h"
#include "engine/platform/backends.h"
#include "engine/platform/block/drive.h"
#include "engine/platform/main_loop.h"
#include "engine/platform/user_objects.h"

namespace tormel::engine::s390x {

// A fixed-block DASD (9336 model 10 on a 6310 control unit) over a drive of 512-byte blocks. A
// program defines an extent, locates a range and moves it with READ or WRITE commands, whose data
// may be spread over data- and command-chained CCWs; all blocks of one LOCATE move between the
// drive and a bounce buffer in one block request. With an I/O thread that request runs there and
// the channel program is deferred until it is done.
class TormelFbaDevice : public CcwDevice {
 public:
  static const TypeInfo kType;
  static constexpr uint32_t kBlockSize = 512;

  TormelFbaDevice();
  ~TormelFbaDevice() override;

  bool realize(EngineError& error) override;
  void reset() override;
  std::optional<uint32_t> boot_index() const override { return bootindex_; }

  int ccw_callback(Subchannel& sch, const Ccw1& ccw) override;
  int do_subchannel_work(Subchannel& sch) override;
  bool finish_deferred(Subchannel& sch) override;

  uint64_t blocks() const { return blocks_; }

 private:
  enum class Direction { kToDevice, kToGuest };
  struct ChainEnd {
    uint32_t total = 0;
    uint32_t last_ccw = 0;
    uint8_t last_flags = 0;
  };
  struct FreeAligned {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  static void class_init(ObjectClass& klass);

  int command(Subchannel& sch, const Ccw1& ccw);
  int define_extent(Subchannel& sch, const Ccw1& ccw);
  int locate(Subchannel& sch, const Ccw1& ccw);
  int write(Subchannel& sch, const Ccw1& ccw);
  int read(Subchannel& sch, const Ccw1& ccw);
  int walk_data_chain(Subchannel& sch, const Ccw1& first, Direction direction, uint64_t offset,
                      uint64_t room, ChainEnd& end);
  // Sets the sense bytes and the unit-check status; returns -EIO.
  int unit_check(Subchannel& sch, uint8_t byte0, uint8_t byte1 = 0);
  bool ensure_bounce(uint64_t size);
  // One request of `io_blocks_` blocks from `io_first_`: 0, a negative errno, or -EALREADY while
  // it runs on the I/O thread.
  int block_io(Subchannel& sch, block::Request::Op op);
  void io_done();
  // A request of an abandoned program still runs: nothing may touch the bounce buffer.
  bool busy_for_another_start() const { return io_in_flight_ && io_start_ != start_serial_; }
  void forget_program();

  Link<BlockBackend> drive_property_;
  Link<IoThread> iothread_;
  std::optional<uint32_t> bootindex_;
  block::Drive* drive_ = nullptr;

  uint64_t blocks_ = 0;
  std::array<uint8_t, 32> rdc_{};

  bool extent_defined_ = false;
  uint32_t extent_locator_ = 0;
  uint32_t extent_end_ = 0;
  bool locate_defined_ = false;
  uint8_t locate_operation_ = 0;
  uint64_t locate_first_ = 0;
  uint32_t locate_blocks_ = 0;
  uint32_t locate_done_ = 0;

  std::unique_ptr<uint8_t, FreeAligned> bounce_;
  uint64_t bounce_size_ = 0;
  uint64_t io_first_ = 0;
  uint32_t io_blocks_ = 0;
  bool read_loaded_ = false;

  // The asynchronous request, tagged with the start that made it: a program that reuses the CCW
  // address of an abandoned one must not take its result.
  block::Request request_;
  bool io_in_flight_ = false;
  bool io_pending_ = false;
  int io_result_ = 0;
  uint32_t io_ccw_ = 0;
  uint64_t io_start_ = 0;
  uint64_t start_serial_ = 0;

  uint32_t write_last_ccw_ = 0;
  uint8_t write_last_flags_ = 0;
  bool write_zeroes_ = false;
  std::optional<BottomHalf> resume_bh_;

  PathGroup path_group_{"tormel_fba_pgid", "TORMEL FBA"};

  uint64_t stat_ccw_ns_ = 0;
  uint64_t stat_reads_ = 0;
  uint64_t stat_writes_ = 0;
  uint64_t stat_deferrals_ = 0;
};

}  // namespace tormel::engine::s390x
