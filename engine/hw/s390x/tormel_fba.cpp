/*
 * Carries out the channel commands of an FBA volume on a block drive. DEFINE EXTENT and LOCATE
 * choose a range of blocks, and WRITE and READ move it between guest memory and the drive through
 * one bounce buffer, filled or emptied by walk_data_chain. With an I/O thread, block_io submits
 * the request and returns -EALREADY; io_done then re-enters the subchannel, the same CCW is issued
 * again and picks up the result. The pair of io_ccw_ and io_start_ ties a result to the command
 * and the start that asked for it. Handlers that move sch.channel_prog on to the next command
 * themselves return -EAGAIN.
 */
#include "engine/hw/s390x/tormel_fba.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/platform/byte_order.h"
#include "engine/platform/timer.h"
#include "engine/platform/trace.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint8_t kCmdDefineExtent = 0x63;
constexpr uint8_t kCmdLocate = 0x43;
constexpr uint8_t kCmdFbaWrite = 0x41;
constexpr uint8_t kCmdFbaRead = 0x42;
constexpr uint8_t kCmdReadDeviceCharacteristics = 0x64;
constexpr uint8_t kCmdSensePathGroupId = 0x34;
constexpr uint8_t kCmdSetPathGroupId = 0xAF;

constexpr uint8_t kLocateWrite = 5;
constexpr uint8_t kLocateRead = 6;
constexpr uint8_t kLocateReadReplicated = 8;

constexpr uint8_t kCommandReject = 0x80;
constexpr uint8_t kOutsideExtent = 0x04;  // with command reject in byte 0
constexpr uint8_t kEquipmentCheck = 0x10;
constexpr uint8_t kDataCheck = 0x08;

constexpr uint64_t kFewestBlocks = 8;
// Counted over a whole data chain and not per hop, so TICs that lead back to each other end the
// walk instead of keeping it going forever.
constexpr unsigned kMostTicsInAChain = 255;
constexpr unsigned kMostCcwsInAChain = 65536;
constexpr uint8_t kChpidType = 0x1A;
// std::aligned_alloc wants a size that is a multiple of the alignment, so ensure_bounce rounds up
// to this value as well.
constexpr size_t kBounceAlignment = 4096;

void add_statistic(ObjectClass& klass, std::string name, uint64_t TormelFbaDevice::*field) {
  add_counter(klass, std::move(name), [field](const Object& object) {
    return static_cast<const TormelFbaDevice&>(object).*field;
  });
}

}  // namespace

const TypeInfo TormelFbaDevice::kType{.name = "tormel-fba",
                                      .parent = &CcwDevice::kType,
                                      .class_init = &TormelFbaDevice::class_init,
                                      .instance_init = &instance_of<TormelFbaDevice>};

void TormelFbaDevice::class_init(ObjectClass& klass) {
  klass.description = "TORMEL Storage FBA volume (9336)";
  klass.add_field("drive", &TormelFbaDevice::drive_property_);
  klass.add_field("iothread", &TormelFbaDevice::iothread_);
  klass.add_field("bootindex", &TormelFbaDevice::bootindex_);
  add_statistic(klass, "stat-ccw-ns", &TormelFbaDevice::stat_ccw_ns_);
  add_statistic(klass, "stat-reads", &TormelFbaDevice::stat_reads_);
  add_statistic(klass, "stat-writes", &TormelFbaDevice::stat_writes_);
  add_statistic(klass, "stat-deferrals", &TormelFbaDevice::stat_deferrals_);
}

TormelFbaDevice::TormelFbaDevice() : CcwDevice(kType) {}

TormelFbaDevice::~TormelFbaDevice() {
  // The request in flight uses request_, bounce_ and resume_bh_, so it must finish before any of
  // them goes. The callback is dropped before the subchannel because io_done looks at it.
  if (drive_ != nullptr) drive_->drain();
  resume_bh_.reset();
  destroy_subchannel();
}

bool TormelFbaDevice::realize(EngineError& error) {
  auto* drive = dynamic_cast<block::Drive*>(drive_property_.target);
  // Catches both a missing drive and an object of another type, since dynamic_cast gives null for
  // either.
  if (drive == nullptr) return error.set("an FBA volume needs a drive");
  if (!drive->attach(error)) return false;
  // Set only once the attach has succeeded; until then the destructor and reset find null and have
  // nothing to drain.
  drive_ = drive;
  // The division drops a partial block at the end of the image, so it can never be addressed.
  blocks_ = drive->length() / kBlockSize;
  if (blocks_ < kFewestBlocks) {
    return error.set("an FBA volume must hold at least {} blocks", kFewestBlocks);
  }
  const SenseId id{.cu_type = 0x6310, .cu_model = 0, .dev_type = 0x9336, .dev_model = 0x10};
  if (!create_subchannel(id, kChpidType, error)) return false;
  resume_bh_.emplace([this] { io_done(); });
  rdc_.fill(0);
  rdc_[0] = 0x10;
  rdc_[2] = 0x21;
  store_be<uint16_t>(&rdc_[4], kBlockSize);
  store_be<uint32_t>(&rdc_[6], 1);
  store_be<uint32_t>(&rdc_[10], 1);
  // The field has 32 bits, so a larger volume reports 0xFFFFFFFF instead of a number that wrapped
  // around.
  store_be<uint32_t>(&rdc_[14], static_cast<uint32_t>(std::min<uint64_t>(blocks_, 0xFFFFFFFF)));
  return true;
}

// Leaves request_, bounce_ and io_in_flight_ alone, because a request of the abandoned program may
// still be using the buffer. The extent and locate numbers also stay, but the cleared flags keep
// them from being used.
void TormelFbaDevice::forget_program() {
  extent_defined_ = false;
  locate_defined_ = false;
  io_blocks_ = 0;
  read_loaded_ = false;
  write_zeroes_ = false;
  if (!io_in_flight_) io_pending_ = false;
}

void TormelFbaDevice::reset() {
  // Has to come first: the fields below must not be cleared under a running request.
  if (drive_ != nullptr) drive_->drain();
  forget_program();
  io_pending_ = false;
  extent_locator_ = extent_end_ = 0;
  locate_first_ = locate_blocks_ = locate_done_ = 0;
  locate_operation_ = 0;
  if (subchannel() != nullptr) subchannel()->sense_data.fill(0);
  path_group_.reset();
  CcwDevice::reset();
}

int TormelFbaDevice::do_subchannel_work(Subchannel& sch) {
  // A new start begins a new program; a resume or a deferred re-entry goes on with this one.
  const uint16_t ctrl = sch.schib.scsw.ctrl;
  if ((ctrl & kStartFunction) != 0 && (ctrl & kStartPending) != 0 && !sch.ccw_deferred) {
    // A new number disowns a request still in flight. If that was made under start 5, io_done
    // compares 5 with 6 and leaves io_pending_ false, so the new program never takes over the old
    // result.
    ++start_serial_;
    forget_program();
  }
  return sch.css().do_start_function(sch);
}

bool TormelFbaDevice::finish_deferred(Subchannel&) {
  if (drive_ == nullptr) return false;
  // The completion is scheduled before the drain returns; taking it back keeps it from running a
  // second time later, over a request that is then in flight.
  drive_->drain();
  // False means there was no completion to take back. Otherwise io_done runs here, and the waiting
  // program has gone on by the time this returns.
  if (!resume_bh_ || !resume_bh_->cancel()) return false;
  io_done();
  return true;
}

void TormelFbaDevice::io_done() {
  // Cleared before the subchannel is re-entered below; block_io would otherwise see the device as
  // busy and defer again.
  io_in_flight_ = false;
  io_result_ = request_.result;
  // The result belongs to the start that made the request; one of an abandoned program only frees
  // the device for the next.
  io_pending_ = io_start_ == start_serial_;
  Subchannel* sch = subchannel();
  // A program can also be waiting because a request of an earlier start held the device, so it is
  // woken whether or not the result is its own.
  if (sch != nullptr && sch->ccw_deferred) sch->do_subchannel_work();
}

int TormelFbaDevice::unit_check(Subchannel& sch, uint8_t byte0, uint8_t byte1) {
  return unit_check_with(sch, {{0, byte0}, {1, byte1}});
}

// Grows the buffer and never shrinks it; 5000 bytes become 8192. Growing loses the contents, so
// callers do it only before the first byte of a located range is in the buffer. After a failure
// the size is 0 and the next call tries again.
bool TormelFbaDevice::ensure_bounce(uint64_t size) {
  if (bounce_size_ >= size) return true;
  const uint64_t rounded = (size + kBounceAlignment - 1) / kBounceAlignment * kBounceAlignment;
  bounce_.reset(static_cast<uint8_t*>(std::aligned_alloc(kBounceAlignment, rounded)));
  bounce_size_ = bounce_ != nullptr ? rounded : 0;
  return bounce_ != nullptr;
}

int TormelFbaDevice::block_io(Subchannel& sch, block::Request::Op op) {
  // Second pass of a deferred command: the result is handed out once, and only to the same CCW of
  // the same start.
  if (io_pending_ && io_ccw_ == sch.channel_prog && io_start_ == start_serial_) {
    io_pending_ = false;
    return io_result_ < 0 ? io_result_ : 0;
  }
  // There is one request_ and one buffer, so a second request cannot start before the first has
  // finished.
  if (io_in_flight_) return -EALREADY;
  const uint64_t offset = io_first_ * kBlockSize;
  const uint64_t length = uint64_t{io_blocks_} * kBlockSize;
  // Zeroing carries no data, so its buffer is empty and the extent of the work is given by the
  // length alone.
  const std::span<uint8_t> buffer{bounce_.get(), op == block::Request::Op::kZero ? 0 : length};
  if (iothread_.target == nullptr) {
    int result = 0;
    switch (op) {
      case block::Request::Op::kRead:
        result = drive_->read(offset, buffer);
        break;
      case block::Request::Op::kWrite:
        result = drive_->write(offset, buffer);
        break;
      default:
        result = drive_->zero(offset, length);
        break;
    }
    return result < 0 ? result : 0;
  }
  // All of this is set before submit, since io_done relies on it when the request completes.
  // request_ is a member because it must outlive this call.
  io_in_flight_ = true;
  io_pending_ = false;
  io_ccw_ = sch.channel_prog;
  io_start_ = start_serial_;
  ++stat_deferrals_;
  request_ = {.op = op, .offset = offset, .buffer = buffer, .length = length};
  drive_->submit(request_, iothread_.target, *resume_bh_);
  return -EALREADY;
}

int TormelFbaDevice::ccw_callback(Subchannel& sch, const Ccw1& ccw) {
  // A deferred command adds its time in each pass, but not the wait in between, so the counter
  // shows work and not latency.
  const int64_t began = clock_now_ns(Clock::kReal);
  const int result = command(sch, ccw);
  stat_ccw_ns_ += clock_now_ns(Clock::kReal) - began;
  return result;
}

int TormelFbaDevice::command(Subchannel& sch, const Ccw1& ccw) {
  switch (ccw.cmd) {
    case kCmdDefineExtent:
      return define_extent(sch, ccw);
    case kCmdLocate:
      return locate(sch, ccw);
    case kCmdFbaWrite:
      return write(sch, ccw);
    case kCmdFbaRead:
      return read(sch, ccw);
    case kCmdReadDeviceCharacteristics: {
      // A CCW longer than the characteristics gets just the bytes there are, and the residual
      // count reports the rest.
      const int moved = sch.cds.write({rdc_.data(), std::min<size_t>(ccw.count, rdc_.size())});
      if (moved != 0) return moved;
      sch.schib.scsw.count = sch.cds.residual();
      return 0;
    }
    case kCmdSensePathGroupId:
      return path_group_.sense(sch, ccw);
    case kCmdSetPathGroupId: {
      const int set = path_group_.set(sch, ccw);
      return set == PathGroup::kUnknownFunction ? unit_check(sch, kCommandReject) : set;
    }
    default:
      set_sense(sch, {{0, kCommandReject}});
      return -ENOSYS;
  }
}

int TormelFbaDevice::define_extent(Subchannel& sch, const Ccw1& ccw) {
  if (ccw.count < 16) return unit_check(sch, kCommandReject);
  std::array<uint8_t, 16> data;
  if (const int moved = sch.cds.read(data); moved != 0) return moved;
  if (load_be<uint16_t>(&data[2]) != kBlockSize) return unit_check(sch, kCommandReject);
  const uint32_t locator = load_be<uint32_t>(&data[4]);
  const uint32_t end = load_be<uint32_t>(&data[12]);
  // `end` is the last block relative to the locator, not a count: locator 100 with end 49 reaches
  // block 149 and needs 150 blocks. The sum is made in 64 bits because two 32-bit values could
  // wrap.
  if (uint64_t{locator} + end >= blocks_) {
    return unit_check(sch, kCommandReject, kOutsideExtent);
  }
  extent_locator_ = locator;
  extent_end_ = end;
  extent_defined_ = true;
  // An earlier LOCATE was checked against the old extent, so a new one is required before data can
  // move.
  locate_defined_ = false;
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

int TormelFbaDevice::locate(Subchannel& sch, const Ccw1& ccw) {
  if (ccw.count < 8) return unit_check(sch, kCommandReject);
  std::array<uint8_t, 8> data;
  if (const int moved = sch.cds.read(data); moved != 0) return moved;
  const uint8_t operation = data[0] & 0x0F;
  const uint32_t count = load_be<uint16_t>(&data[2]);
  const uint32_t number = load_be<uint32_t>(&data[4]);
  const uint64_t first = uint64_t{number} + (extent_defined_ ? extent_locator_ : 0);
  // With locator 100 and end 49, number 48 and count 2 end at relative block 49 and pass, while
  // count 3 is refused. Zero is tested first, which keeps count - 1 from going below zero. Without
  // an extent the number is absolute and only the volume's size limits it.
  if (count == 0 || first + count > blocks_ ||
      (extent_defined_ && uint64_t{number} + count - 1 > extent_end_)) {
    return unit_check(sch, kCommandReject, kOutsideExtent);
  }
  locate_first_ = first;
  locate_blocks_ = count;
  locate_operation_ = operation;
  locate_done_ = 0;
  locate_defined_ = true;
  // Whatever the buffer holds belongs to the previous range, so the next READ must load again.
  io_blocks_ = 0;
  read_loaded_ = false;
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

int TormelFbaDevice::write(Subchannel& sch, const Ccw1& ccw) {
  if (busy_for_another_start()) return -EALREADY;
  // On the second pass the data are already in the buffer and locate_done_ has moved on. Checking
  // and gathering again would refuse the command as beyond its range, so it goes straight to
  // block_io.
  const bool reentry = io_ccw_ == sch.channel_prog && io_start_ == start_serial_ &&
                       (io_in_flight_ || io_pending_);
  if (!reentry) {
    if (drive_ == nullptr) return unit_check(sch, kEquipmentCheck);
    if (!locate_defined_ || locate_done_ >= locate_blocks_) {
      return unit_check(sch, kCommandReject, kOutsideExtent);
    }
    if (locate_operation_ != kLocateWrite) return unit_check(sch, kCommandReject);
    if (drive_->read_only()) return unit_check(sch, kCommandReject, kOutsideExtent);
    // A WRITE without data, with length suppression and as the first after LOCATE, zeroes the
    // whole located range. No bounce buffer is needed for it.
    const bool zeroes = ccw.count == 0 && (ccw.flags & kSuppressLength) != 0 &&
                        (ccw.flags & kChainData) == 0 && locate_done_ == 0;
    if (zeroes) {
      write_zeroes_ = true;
      io_first_ = locate_first_;
      io_blocks_ = locate_blocks_;
      locate_done_ = locate_blocks_;
      write_last_ccw_ = sch.channel_prog;
      write_last_flags_ = ccw.flags;
    } else {
      if (ccw.count == 0) return unit_check(sch, kCommandReject);
      write_zeroes_ = false;
      if (locate_done_ == 0) {
        if (!ensure_bounce(uint64_t{locate_blocks_} * kBlockSize)) {
          return unit_check(sch, kEquipmentCheck);
        }
        io_blocks_ = 0;
        io_first_ = locate_first_;
      }
      ChainEnd end;
      // New data go behind what earlier WRITE commands gathered: with 3 of 8 blocks done, they
      // start at block 3 and have room for 5.
      const int walked = walk_data_chain(sch, ccw, Direction::kToDevice,
                                         uint64_t{locate_done_} * kBlockSize,
                                         uint64_t{locate_blocks_ - locate_done_} * kBlockSize, end);
      if (walked != 0) return walked;
      locate_done_ += end.total / kBlockSize;
      // If the program ends before the range is full, only the blocks gathered so far are written.
      io_blocks_ = locate_done_;
      if (locate_done_ < locate_blocks_ && (end.last_flags & kChainCommand) != 0) {
        // The next WRITE command adds its blocks to the same request.
        sch.schib.scsw.count = 0;
        sch.channel_prog = end.last_ccw + 8;
        return -EAGAIN;
      }
      // Kept in members because the second pass skips the gathering and still has to know where
      // the chain ended.
      write_last_ccw_ = end.last_ccw;
      write_last_flags_ = end.last_flags;
    }
  }
  const int result =
      block_io(sch, write_zeroes_ ? block::Request::Op::kZero : block::Request::Op::kWrite);
  if (result == -EALREADY) return result;
  write_zeroes_ = false;
  if (result < 0) return unit_check(sch, kDataCheck);
  ++stat_writes_;
  sch.schib.scsw.count = 0;
  // Moved only now: until the result is taken, channel_prog must still name the CCW that block_io
  // stored in io_ccw_.
  sch.channel_prog = write_last_ccw_;
  if ((write_last_flags_ & kChainCommand) != 0) {
    sch.channel_prog += 8;
    return -EAGAIN;
  }
  return 0;
}

int TormelFbaDevice::read(Subchannel& sch, const Ccw1& ccw) {
  if (busy_for_another_start()) return -EALREADY;
  if (drive_ == nullptr) return unit_check(sch, kEquipmentCheck);
  if (!locate_defined_ || locate_done_ >= locate_blocks_) {
    return unit_check(sch, kCommandReject, kOutsideExtent);
  }
  if (locate_operation_ != kLocateRead && locate_operation_ != kLocateReadReplicated) {
    return unit_check(sch, kCommandReject);
  }
  // The first READ loads the whole located range, and later ones are served from the buffer: 4
  // blocks read by two commands of 2 cost one drive read. A deferred pass returns before the flag
  // is set and so comes back here for its result.
  if (!read_loaded_) {
    if (!ensure_bounce(uint64_t{locate_blocks_} * kBlockSize)) {
      return unit_check(sch, kEquipmentCheck);
    }
    io_first_ = locate_first_;
    io_blocks_ = locate_blocks_;
    const int result = block_io(sch, block::Request::Op::kRead);
    if (result == -EALREADY) return result;
    if (result < 0) return unit_check(sch, kDataCheck);
    ++stat_reads_;
    read_loaded_ = true;
  }
  ChainEnd end;
  const int walked =
      walk_data_chain(sch, ccw, Direction::kToGuest, uint64_t{locate_done_} * kBlockSize,
                      uint64_t{locate_blocks_ - locate_done_} * kBlockSize, end);
  if (walked != 0) return walked;
  locate_done_ += end.total / kBlockSize;
  sch.schib.scsw.count = 0;
  if ((end.last_flags & kChainCommand) != 0) {
    sch.channel_prog = end.last_ccw + 8;
    return -EAGAIN;
  }
  sch.channel_prog = end.last_ccw;
  return 0;
}

int TormelFbaDevice::walk_data_chain(Subchannel& sch, const Ccw1& first, Direction direction,
                                     uint64_t offset, uint64_t room, ChainEnd& end) {
  Ccw1 ccw = first;
  uint32_t at = sch.channel_prog;
  uint64_t moved = 0;
  unsigned tics = 0;
  for (unsigned ccws = 1;; ++ccws) {
    if (ccws > kMostCcwsInAChain) return -EINVAL;
    // A CCW may not go past the room left. Since `moved` therefore never exceeds `room`, the
    // subtraction cannot wrap.
    if (ccw.count == 0 || ccw.count > room - moved) return unit_check(sch, kCommandReject);
    const std::span<uint8_t> piece{bounce_.get() + offset + moved, ccw.count};
    const int transferred =
        direction == Direction::kToDevice ? sch.cds.read(piece) : sch.cds.write(piece);
    if (transferred != 0) return transferred;
    moved += ccw.count;
    if ((ccw.flags & kChainData) == 0) {
      // Single pieces may have any length; only the sum over the chain must be whole blocks. The
      // callers divide by kBlockSize and rely on it.
      if (moved % kBlockSize != 0) return unit_check(sch, kCommandReject);
      end = {static_cast<uint32_t>(moved), at, ccw.flags};
      return 0;
    }
    // The next CCW of the chain; its command code does not matter.
    uint32_t next = at + 8;
    for (;;) {
      const std::optional<Ccw1> fetched = fetch_ccw(sch.css().memory(), next, sch.ccw_fmt_1);
      if (!fetched) return -EINVAL;
      if (fetched->cmd != kCmdTic) {
        ccw = *fetched;
        at = next;
        break;
      }
      // A TIC with flags or a count is refused, and so is the one that exceeds the limit for the
      // chain.
      if (fetched->flags != 0 || fetched->count != 0 || ++tics > kMostTicsInAChain) return -EINVAL;
      next = fetched->cda;
    }
    // sch.cds still describes the previous CCW's data area and must be set up for the new one
    // before the next piece is moved.
    sch.cds.init(sch.css().memory(), ccw, sch.orb, sch.ccw_fmt_1);
  }
}

}  // namespace tormel::engine::s390x
