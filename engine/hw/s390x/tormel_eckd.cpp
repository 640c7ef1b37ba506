/*
 * Emulates an ECKD volume by running channel commands against a cache of whole tracks. A start
 * function enters through do_subchannel_work, and ccw_callback then runs each CCW: SEEK, SEARCH or
 * LOCATE RECORD sets the orientation (track and record), and the read and write commands use it
 * and move it on. Writes change the cached track and mark it dirty; the image is written when the
 * program's last command ends, or after the program at the latest. A command that must wait for
 * I/O returns -EALREADY, and the cache's resume callback enters the program again, which is why
 * the orientation and the extent are kept in the device and cleared only for a new program, READ
 * IPL aside.
 */
#include "engine/hw/s390x/tormel_eckd.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/hw/s390x/ipl.h"
#include "engine/platform/byte_order.h"
#include "engine/platform/timer.h"
#include "engine/platform/trace.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint32_t kMostCacheTracks = 4096;
constexpr uint32_t kMostReadAhead = 16;
constexpr uint32_t kLargestCylinder = kMostCylinders - 1;
constexpr uint32_t kRdcCylinderLimit = 65533;
constexpr uint8_t kChpidType = 0x1A;
// The top bit of a command code: 0x86 is 0x06 with multitrack operation.
constexpr uint8_t kMultitrack = 0x80;
const char* const kDefaultSerial = "TORMEL00001";

// Binds one CkdStatistics field to a property through a pointer to member. The cast is unchecked,
// so `klass` must be the class of TormelEckdDevice or one derived from it.
void add_statistic(ObjectClass& klass, std::string name, uint64_t CkdStatistics::*field) {
  add_counter(klass, std::move(name), [field](const Object& object) {
    return static_cast<const TormelEckdDevice&>(object).statistics().*field;
  });
}

// Neither pads nor checks the room at `at`; the caller sees to it that the text fits.
void put_ebcdic(uint8_t* at, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) at[i] = ascii_to_ebcdic(text[i]);
}

}  // namespace

const TypeInfo TormelEckdDevice::kType{.name = "tormel-eckd",
                                       .parent = &CcwDevice::kType,
                                       .class_init = &TormelEckdDevice::class_init,
                                       .instance_init = &instance_of<TormelEckdDevice>};

void TormelEckdDevice::class_init(ObjectClass& klass) {
  using Self = TormelEckdDevice;
  klass.description = "TORMEL Storage ECKD volume";
  klass.add_field("drive", &Self::drive_property_);
  klass.add_field("cylinders", &Self::cylinders_);
  klass.add_field("cu-type", &Self::cu_type_);
  klass.add_field("cu-model", &Self::cu_model_);
  klass.add_field("dev-model", &Self::dev_model_);
  klass.add_field("iothread", &Self::iothread_);
  klass.add_field("cache-tracks", &Self::cache_tracks_);
  klass.add_field("read-ahead", &Self::read_ahead_);
  klass.add_field("serial", &Self::serial_);
  klass.add_field("bootindex", &Self::bootindex_);
  add_statistic(klass, "stat-ccw-ns", &CkdStatistics::ccw_ns);
  add_statistic(klass, "stat-io-ns", &CkdStatistics::io_ns);
  add_statistic(klass, "stat-hits", &CkdStatistics::hits);
  add_statistic(klass, "stat-misses", &CkdStatistics::misses);
  add_statistic(klass, "stat-vsap-reads", &CkdStatistics::vsap_reads);
  add_statistic(klass, "stat-suspends", &CkdStatistics::suspends);
  add_statistic(klass, "stat-vsap-writes", &CkdStatistics::vsap_writes);
}

TormelEckdDevice::TormelEckdDevice() : CcwDevice(kType) {}

// The cache closes first, because its resume callback reaches for the subchannel.
TormelEckdDevice::~TormelEckdDevice() {
  cache_.close();
  destroy_subchannel();
}

// Runs before anything is opened, so a refusal leaves nothing to undo. It also fills in the
// default serial, which realize and build_rcd dereference without a test.
bool TormelEckdDevice::check_properties(EngineError& error) {
  if (cylinders_ < 1 || cylinders_ > kMostCylinders) {
    return error.set("cylinders must be between 1 and {}", kMostCylinders);
  }
  if (cache_tracks_ < 2 || cache_tracks_ > kMostCacheTracks) {
    return error.set("cache-tracks must be between {} and {}", 2, kMostCacheTracks);
  }
  // Besides its own limit, read-ahead has to stay below the size of the cache: with cache-tracks
  // at 2, only 1 passes.
  if (read_ahead_ < 1 || read_ahead_ > kMostReadAhead || read_ahead_ >= cache_tracks_) {
    return error.set("read-ahead must be between 1 and {}, and below cache-tracks",
                     kMostReadAhead);
  }
  if (cu_type_ != 0x2107 && cu_type_ != 0x3990) {
    return error.set("cu-type must be 0x2107 or 0x3990");
  }
  if (!serial_) serial_ = kDefaultSerial;
  // Twelve characters fill bytes 18 to 29 of rcd_ exactly; a longer serial would run into the
  // device number at byte 30.
  if (serial_->size() > 12) return error.set("serial must be at most 12 characters");
  return true;
}

bool TormelEckdDevice::realize(EngineError& error) {
  if (!check_properties(error)) return false;
  // A volume without a drive still realizes and answers commands such as 0x64 and SEEK, while
  // those that need a track end in an equipment check.
  if (drive_property_.target != nullptr) {
    auto* drive = dynamic_cast<block::Drive*>(drive_property_.target);
    if (drive == nullptr || !drive->attach(error)) {
      return drive == nullptr ? error.set("an ECKD volume needs a disk drive") : false;
    }
    drive_ = drive;
    const CkdTrackCache::Config config{.drive = drive,
                                       .iothread = iothread_.target,
                                       .cylinders = cylinders_,
                                       .cache_tracks = cache_tracks_,
                                       .read_ahead = read_ahead_,
                                       .serial = *serial_};
    if (!cache_.open(config, error)) return false;
  }
  const SenseId id{.cu_type = cu_type_,
                   .cu_model = cu_model_,
                   .dev_type = 0x3390,
                   .dev_model = dev_model_,
                   .ciws = {{0x40, 0xFA, 0x01, 0x00}}};
  if (!create_subchannel(id, kChpidType, error)) {
    cache_.close();
    return false;
  }
  // Called by the cache when I/O has ended. It continues a program that is waiting and does
  // nothing when none is, or when the subchannel is gone.
  cache_.set_resume([this] {
    Subchannel* sch = subchannel();
    if (sch != nullptr && sch->ccw_deferred) sch->do_subchannel_work();
  });
  // The configuration data holds the device number and the subchannel set, so these steps have to
  // follow create_subchannel.
  build_rdc();
  build_rcd();
  trace("tormel_eckd_realize",
        fmt::format("TORMEL ECKD: devno {:04x} realized cu={:04x} dev={:04x} cylinders={}",
                    subchannel()->devno(), cu_type_, 0x3390, cylinders_));
  return true;
}

void TormelEckdDevice::build_rdc() {
  rdc_.fill(0);
  store_be<uint16_t>(&rdc_[0], cu_type_);
  rdc_[2] = cu_model_;
  store_be<uint16_t>(&rdc_[3], 0x3390);
  rdc_[5] = dev_model_;
  // Sixteen bits cannot carry the count of a large volume. Up to 65533 cylinders the count stands
  // here and byte 60 holds 0; above that this field reads 0xFFFE and the full count goes to byte
  // 60. So 3339 cylinders give 0x0D0B here, while 100000 give 0xFFFE here and 0x000186A0 there.
  store_be<uint16_t>(&rdc_[12], cylinders_ <= kRdcCylinderLimit ? cylinders_ : 0xFFFE);
  store_be<uint16_t>(&rdc_[14], kCkdHeads);
  rdc_[16] = 0xE0;
  rdc_[17] = 0x00;
  rdc_[18] = 0xDD;
  rdc_[19] = 0x58;
  store_be<uint16_t>(&rdc_[44], 0x0008);
  store_be<uint32_t>(&rdc_[60], cylinders_ > kRdcCylinderLimit ? cylinders_ : 0);
}

void TormelEckdDevice::build_rcd() {
  rcd_.fill(0);
  rcd_[0] = 0xC0;
  rcd_[1] = 0x01;
  put_ebcdic(&rcd_[4], "3390");
  // Always two hex digits for a one-byte model: 0x0C becomes "0C", in EBCDIC.
  put_ebcdic(&rcd_[10], fmt::format("{:02X}", dev_model_));
  put_ebcdic(&rcd_[13], "BDN");
  put_ebcdic(&rcd_[16], "00");
  put_ebcdic(&rcd_[18], *serial_);
  rcd_[30] = subchannel()->devno() >> 8;
  rcd_[31] = subchannel()->devno() & 0xFF;
  rcd_[32] = 0x80;
  store_be<uint16_t>(&rcd_[40], subchannel()->ssid());
}

// Drops what one channel program hands from command to command: the extent, the orientation, the
// locate parameters and the marker of a pending write-back. After it a data command is rejected
// until something sets the orientation again.
void TormelEckdDevice::forget_program() {
  resume_marker_ = false;
  extent_defined_ = false;
  extent_permission_ = 0;
  extent_block_size_ = 0;
  extent_first_ = extent_last_ = 0;
  locate_active_ = false;
  locate_operation_ = locate_orientation_ = locate_count_ = 0;
  locate_tlf_ = 0;
  orient_track_ = 0;
  orient_record_ = 0;
  format_write_ = false;
  oriented_ = false;
}

void TormelEckdDevice::reset() {
  // Changed data is written before the state goes. A failure is reported, and the reset carries
  // on.
  if (cache_.is_open() && cache_.flush() < 0) {
    error_report("tormel-eckd: the current track could not be written at reset");
  }
  forget_program();
  if (Subchannel* sch = subchannel()) {
    trace("tormel_eckd_reset", fmt::format("TORMEL ECKD: devno {:04x} reset", sch->devno()));
    sch->sense_data.fill(0);
  }
  path_group_.reset();
  CcwDevice::reset();
}

int TormelEckdDevice::do_subchannel_work(Subchannel& sch) {
  const uint16_t ctrl = sch.schib.scsw.ctrl;
  // A deferred program comes through here again when its I/O is done. It must keep its extent,
  // orientation and resume marker, so the state is cleared only when a fresh start is pending.
  if ((ctrl & kStartFunction) != 0 && (ctrl & kStartPending) != 0 && !sch.ccw_deferred) {
    forget_program();
  }
  const int result = sch.css().do_start_function(sch);
  // Whatever the program left changed goes to the image; the last command has reported its own
  // write-back already. One still running (its program halted) carries the track itself.
  if (cache_.is_open() && !sch.ccw_deferred && !cache_.writing_back()) {
    if (cache_.flush() < 0) {
      trace("tormel_eckd_flush_failed",
            fmt::format("TORMEL ECKD: devno {:04x} write-back failed", sch.devno()));
    }
  }
  return result;
}

// Returns true once finish_io has reported finished I/O, whether or not a program was waiting for
// it.
bool TormelEckdDevice::finish_deferred(Subchannel& sch) {
  if (!cache_.is_open() || !cache_.finish_io()) return false;
  if (sch.ccw_deferred) sch.do_subchannel_work();
  return true;
}

// Byte 27's top bit: the sense is in the 24-byte format.
int TormelEckdDevice::unit_check(Subchannel& sch, uint8_t byte, uint8_t value) {
  return unit_check_with(sch, {{byte, value}, {27, 0x80}});
}

// Unlike unit_check, this sets just the sense bytes and returns -ENOSYS; it neither calls
// set_unit_check nor returns -EIO.
int TormelEckdDevice::command_reject(Subchannel& sch) {
  set_sense(sch, {{0, 0x80}, {27, 0x80}});
  return -ENOSYS;
}

// Turns a four-byte CCHH into a track number. The upper 12 bits of HH extend the cylinder and the
// low 4 are the head: CC 0x0001 with HH 0x0012 is cylinder 0x10001, head 2. An address that no
// volume can have sets 0x40 in sense byte 1, and one past the end of this volume sets 0x20.
// `track` is meaningful only when 0 is returned.
int TormelEckdDevice::track_of(Subchannel& sch, const uint8_t* cchh, uint32_t& track) {
  const uint16_t cc = load_be<uint16_t>(cchh);
  const uint16_t hh = load_be<uint16_t>(cchh + 2);
  const uint32_t cylinder = cc | static_cast<uint32_t>(hh >> 4) << 16;
  const uint32_t head = hh & 0xF;
  if (cylinder > kLargestCylinder || head == 15) return unit_check(sch, 1, 0x40);
  track = cylinder * kCkdHeads + head;
  if (track >= cylinders_ * kCkdHeads) return unit_check(sch, 1, 0x20);
  return 0;
}

bool TormelEckdDevice::writes_allowed(uint32_t track) const {
  // Permission 1 forbids writing even inside the extent. With no extent defined, the drive's
  // read-only state alone decides.
  if (extent_defined_ && (extent_permission_ == 1 || track < extent_first_ ||
                          track > extent_last_)) {
    return false;
  }
  return drive_ == nullptr || !drive_->read_only();
}

int TormelEckdDevice::load(Subchannel& sch, uint32_t track) {
  const int loaded = cache_.load_track_async(track);
  // The command gives up here and is run again from its first step, since no resume marker is set
  // for a read. Whatever a command does before its load must therefore bear being done twice.
  if (loaded == -EINPROGRESS) return -EALREADY;
  return loaded < 0 ? equipment_check(sch) : 0;
}

// Finds the record that a data command works on and points `count` at its 8-byte count field, with
// the key and then the data behind it. Byte 5 there is the key length and bytes 6 and 7 the data
// length. The extent is checked before the load, so a track outside it is never read in. A missing
// record sets 0x08 in sense byte 1.
int TormelEckdDevice::orient_record(Subchannel& sch, uint8_t*& count) {
  if (!oriented_) return command_reject(sch);
  if (drive_ == nullptr) return equipment_check(sch);
  if (extent_defined_ && (orient_track_ < extent_first_ || orient_track_ > extent_last_)) {
    return file_protected(sch);
  }
  if (const int loaded = load(sch, orient_track_); loaded != 0) return loaded;
  count = cache_.find_record(orient_record_);
  return count != nullptr ? 0 : unit_check(sch, 1, 0x08);
}

// Without multitrack the record number just goes up, and running off the track shows when the next
// command finds no record. With it, the orientation moves to record 1 of the next track: after
// record 12 of a track that ends there, 13 is not found and the track number goes up by one.
void TormelEckdDevice::next_record(bool multitrack) {
  ++orient_record_;
  if (!multitrack) return;
  if (cache_.load_track_sync(orient_track_) == 0 && cache_.find_record(orient_record_) == nullptr) {
    ++orient_track_;
    orient_record_ = 1;
  }
}

// Moves no more than the shorter of the CCW's count and the field, then leaves the residual count
// in the SCSW. A failed move returns before the SCSW count is touched.
int TormelEckdDevice::transfer_to_guest(Subchannel& sch, const Ccw1& ccw, const uint8_t* field,
                                        size_t length) {
  const int moved = sch.cds.write({field, std::min<size_t>(ccw.count, length)});
  if (moved != 0) return moved;
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

int TormelEckdDevice::transfer_from_guest(Subchannel& sch, const Ccw1& ccw, uint8_t* field,
                                          size_t length) {
  const int moved = sch.cds.read({field, std::min<size_t>(ccw.count, length)});
  if (moved != 0) return moved;
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

int TormelEckdDevice::ccw_callback(Subchannel& sch, const Ccw1& ccw) {
  const int64_t began = clock_now_ns(Clock::kReal);
  trace("tormel_eckd_ccw", fmt::format("TORMEL ECKD: devno {:04x} cmd (0x{:02x}) count={}",
                                       sch.devno(), ccw.cmd, ccw.count));
  int result = 0;
  // The marker counts only for the CCW that set it. Any other CCW clears it and runs normally, so
  // a stale marker cannot make a command be skipped.
  if (resume_marker_ && sch.channel_prog == resume_ccw_) {
    // Re-entered after the write-back that ends this command: the command itself is done.
    sch.schib.scsw.count = resume_residual_;
    result = end_command(sch, ccw, 0);
  } else {
    resume_marker_ = false;
    result = end_command(sch, ccw, command(sch, ccw));
  }
  cache_.stats.ccw_ns += clock_now_ns(Clock::kReal) - began;
  return result;
}

// Writes the track back when the last command of a program succeeds. A CCW that chains data or
// commands returns at once, so several writes to one track share one write-back. Because this
// happens before the command's result is returned, a write error ends that same command in an
// equipment check.
int TormelEckdDevice::end_command(Subchannel& sch, const Ccw1& ccw, int result) {
  if (result != 0 || drive_ == nullptr || !cache_.dirty() ||
      (ccw.flags & (kChainData | kChainCommand)) != 0) {
    return result;
  }
  if (!cache_.async_ready()) {
    // The last command reports its own write-back, before the program's status goes out.
    return cache_.flush() < 0 ? equipment_check(sch) : 0;
  }
  const int flushed = cache_.flush_async();
  if (flushed == -EINPROGRESS) {
    // Saved on the first wait alone. ccw_callback uses the address to recognize the command when
    // it comes round again, and restores the residual so that the guest sees the count of the
    // transfer already done.
    if (!resume_marker_) {
      resume_marker_ = true;
      resume_ccw_ = sch.channel_prog;
      resume_residual_ = sch.schib.scsw.count;
    }
    return -EALREADY;
  }
  resume_marker_ = false;
  return flushed < 0 ? equipment_check(sch) : 0;
}

int TormelEckdDevice::command(Subchannel& sch, const Ccw1& ccw) {
  // Meaningful only for the cases that pass it on; 0xAF and 0xFA also have this bit set and ignore
  // it.
  const bool multitrack = (ccw.cmd & kMultitrack) != 0;
  switch (ccw.cmd) {
    case 0x02:
      return read_ipl(sch, ccw);
    case 0x05:
    case 0x85:
      return write_field(sch, ccw, false, multitrack);
    case 0x0D:
    case 0x8D:
      return write_field(sch, ccw, true, multitrack);
    case 0x06:
    case 0x86:
      return read_field(sch, ccw, false, false, multitrack);
    case 0x0E:
    case 0x8E:
      return read_field(sch, ccw, false, true, multitrack);
    case 0x1E:
    case 0x9E:
      return read_field(sch, ccw, true, true, multitrack);
    case 0x12:
    case 0x92: {
      // Sends the 8-byte count field alone, then moves on to the next record as the other reads
      // do.
      uint8_t* count = nullptr;
      if (const int oriented = orient_record(sch, count); oriented != 0) return oriented;
      if (const int moved = transfer_to_guest(sch, ccw, count, 8); moved != 0) return moved;
      next_record(multitrack);
      return 0;
    }
    case 0x16: {
      // Stays on the oriented track but goes back to record 0; the read then leaves the
      // orientation at record 1.
      orient_record_ = 0;
      return read_field(sch, ccw, false, false, false);
    }
    case 0x07:
      return seek(sch, ccw);
    case 0x31:
      return search_id_equal(sch, ccw);
    case 0x15:
      return write_record_zero(sch, ccw);
    case 0x1D:
    case 0x9D:
      return write_count_key_data(sch, ccw);
    case 0x63:
      return define_extent(sch, ccw);
    case 0x47:
      return locate_record(sch, ccw);
    case 0x64:
      return transfer_to_guest(sch, ccw, rdc_.data(), rdc_.size());
    case 0xFA:
      return transfer_to_guest(sch, ccw, rcd_.data(), rcd_.size());
    case 0x34:
      return path_group_.sense(sch, ccw);
    case 0xAF: {
      const int set = path_group_.set(sch, ccw);
      // kUnknownFunction is positive and means something only to PathGroup, so it is turned into a
      // command reject here; 0 and the negative codes pass through.
      return set == PathGroup::kUnknownFunction ? command_reject(sch) : set;
    }
    case 0x27: {
      if (ccw.count == 0 || ccw.cda == 0) return -EINVAL;
      // The guest's data is fetched and dropped, so a transfer error still shows and the residual
      // count is still set.
      std::vector<uint8_t> discarded(ccw.count);
      return transfer_from_guest(sch, ccw, discarded.data(), discarded.size());
    }
    case 0x3E: {
      if (ccw.count == 0 || ccw.cda == 0) return -EINVAL;
      const std::vector<uint8_t> zeros(ccw.count);
      return transfer_to_guest(sch, ccw, zeros.data(), zeros.size());
    }
    default:
      trace("tormel_eckd_ccw_reject",
            fmt::format("TORMEL ECKD: devno {:04x} command 0x{:02x} not supported -> command "
                        "reject",
                        sch.devno(), ccw.cmd));
      return command_reject(sch);
  }
}

int TormelEckdDevice::read_field(Subchannel& sch, const Ccw1& ccw, bool count_too, bool key,
                                 bool multitrack) {
  uint8_t* count = nullptr;
  if (const int oriented = orient_record(sch, count); oriented != 0) return oriented;
  const uint8_t key_length = count[5];
  const uint16_t data_length = load_be<uint16_t>(count + 6);
  // The three forms differ in where they start and how far they reach. For a key of 4 and data of
  // 100 bytes, `count_too` sends 112 bytes from the count field, `key` sends 104 from offset 8,
  // and neither sends the 100 data bytes from offset 12.
  const uint8_t* from = count_too ? count : key ? count + 8 : count + 8 + key_length;
  const size_t length = (count_too ? 8 : 0) + (key || count_too ? key_length : 0) + data_length;
  if (const int moved = transfer_to_guest(sch, ccw, from, length); moved != 0) return moved;
  next_record(multitrack);
  return 0;
}

int TormelEckdDevice::write_field(Subchannel& sch, const Ccw1& ccw, bool key, bool multitrack) {
  // Tested ahead of orient_record so that a program without write permission is refused before a
  // track is loaded. The extent bounds and the drive are checked once the record is known.
  if (extent_defined_ && extent_permission_ == 1) return file_protected(sch);
  uint8_t* count = nullptr;
  if (const int oriented = orient_record(sch, count); oriented != 0) return oriented;
  if (!writes_allowed(orient_track_)) return file_protected(sch);
  const uint8_t key_length = count[5];
  const uint16_t data_length = load_be<uint16_t>(count + 6);
  uint8_t* to = key ? count + 8 : count + 8 + key_length;
  const size_t length = (key ? key_length : 0) + data_length;
  // Goes straight into the cached track, hence set_dirty right after. The lengths come from the
  // record's own count field, so an update cannot outgrow the record.
  if (const int moved = transfer_from_guest(sch, ccw, to, length); moved != 0) return moved;
  cache_.set_dirty();
  next_record(multitrack);
  return 0;
}

int TormelEckdDevice::read_ipl(Subchannel& sch, const Ccw1& ccw) {
  if (drive_ == nullptr) return equipment_check(sch);
  // The boot record is read from track 0, record 1, with no SEEK before it. An extent left defined
  // could exclude track 0 and make orient_record refuse it. Running these assignments again after
  // a deferred load changes nothing.
  extent_defined_ = false;
  extent_permission_ = 0;
  format_write_ = false;
  orient_track_ = 0;
  orient_record_ = 1;
  oriented_ = true;
  uint8_t* count = nullptr;
  if (const int oriented = orient_record(sch, count); oriented != 0) return oriented;
  const uint16_t data_length = load_be<uint16_t>(count + 6);
  if (const int moved = transfer_to_guest(sch, ccw, count + 8 + count[5], data_length);
      moved != 0) {
    return moved;
  }
  trace("tormel_eckd_read_ipl",
        fmt::format("TORMEL ECKD: devno {:04x} READ IPL len={}", sch.devno(), data_length));
  next_record(false);
  return 0;
}

int TormelEckdDevice::seek(Subchannel& sch, const Ccw1& ccw) {
  if (ccw.count < 6 || ccw.cda == 0) return -EINVAL;
  std::array<uint8_t, 6> address;
  if (const int moved = sch.cds.read(address); moved != 0) return moved;
  uint32_t track = 0;
  // The first two of the six bytes are skipped; the CCHH begins at byte 2. The extent is not
  // consulted here but by the command that uses the orientation.
  if (const int bad = track_of(sch, &address[2], track); bad != 0) return bad;
  orient_track_ = track;
  orient_record_ = 1;
  oriented_ = true;
  sch.schib.scsw.count = sch.cds.residual();
  trace("tormel_eckd_seek",
        fmt::format("TORMEL ECKD: devno {:04x} SEEK trk={}", sch.devno(), track));
  return 0;
}

// Compares one CCHHR with the track's records: 00 00 00 01 03 looks for record 3 on cylinder 0,
// head 1. A hit sets the orientation there and raises the status modifier, which makes the channel
// skip the next CCW, usually the transfer back to this search. A miss also returns 0 but leaves
// the orientation alone.
int TormelEckdDevice::search_id_equal(Subchannel& sch, const Ccw1& ccw) {
  if (drive_ == nullptr) return equipment_check(sch);
  if (ccw.count < 5 || ccw.cda == 0) return -EINVAL;
  std::array<uint8_t, 5> id;
  if (const int moved = sch.cds.read(id); moved != 0) return moved;
  uint32_t track = 0;
  if (const int bad = track_of(sch, id.data(), track); bad != 0) return bad;
  if (const int loaded = load(sch, track); loaded != 0) return loaded;
  sch.schib.scsw.count = sch.cds.residual();
  const bool found = cache_.find_record(id[4]) != nullptr;
  if (found) {
    orient_track_ = track;
    orient_record_ = id[4];
    oriented_ = true;
    sch.schib.scsw.dstat |= kStatusModifier;
  }
  trace("tormel_eckd_search", fmt::format("TORMEL ECKD: devno {:04x} SEARCH trk={} rec={} found={}",
                                          sch.devno(), track, id[4], found ? 1 : 0));
  return 0;
}

int TormelEckdDevice::write_record_zero(Subchannel& sch, const Ccw1& ccw) {
  if (extent_defined_ && extent_permission_ == 1) return file_protected(sch);
  if (drive_ == nullptr) return equipment_check(sch);
  if (ccw.count < 8 || ccw.cda == 0) return -EINVAL;
  std::vector<uint8_t> given(ccw.count);
  if (const int moved = sch.cds.read(given); moved != 0) return moved;
  uint32_t track = 0;
  if (const int bad = track_of(sch, given.data(), track); bad != 0) return bad;
  if (!writes_allowed(track)) return file_protected(sch);
  if (const int loaded = load(sch, track); loaded != 0) return loaded;
  cache_.track_reset(track);
  orient_track_ = track;
  // The track has just been reset, so a following write_count_key_data for it must append rather
  // than reset it once more.
  format_write_ = false;
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

int TormelEckdDevice::write_count_key_data(Subchannel& sch, const Ccw1& ccw) {
  if (extent_defined_ && extent_permission_ == 1) return file_protected(sch);
  if (drive_ == nullptr) return equipment_check(sch);
  if (ccw.count < 8 || ccw.cda == 0) return -EINVAL;
  std::vector<uint8_t> given(std::min<size_t>(ccw.count, 8 + 255 + 65535));
  if (const int moved = sch.cds.read(given); moved != 0) return moved;
  uint32_t track = 0;
  if (const int bad = track_of(sch, given.data(), track); bad != 0) return bad;
  if (!writes_allowed(track)) return file_protected(sch);
  if (const int loaded = load(sch, track); loaded != 0) return loaded;
  // Formatting resets a track once and then appends. After a LOCATE RECORD with operation 3 to
  // some track, the first record written there resets it and the next ones are added behind; a
  // record addressed to another track resets that one in turn.
  if (format_write_ || track != orient_track_) {
    cache_.track_reset(track);
    format_write_ = false;
    orient_track_ = track;
  }
  const uint8_t key_length = given[5];
  const uint16_t data_length = load_be<uint16_t>(&given[6]);
  // Record number, key length and data length come from the guest's count field. No place for the
  // record gives a null pointer, answered by 0x40 in sense byte 1.
  uint8_t* count = cache_.append_record(track, given[4], key_length, data_length);
  if (count == nullptr) return unit_check(sch, 1, 0x40);
  // The lengths in the count field may promise more than the CCW brought, so the copy stops at the
  // bytes received. The subtraction cannot wrap, as a count below 8 was refused above.
  const size_t filled = std::min<size_t>(given.size() - 8, key_length + data_length);
  std::memcpy(count + 8, given.data() + 8, filled);
  cache_.set_dirty();
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

int TormelEckdDevice::define_extent(Subchannel& sch, const Ccw1& ccw) {
  if (ccw.count < 16 || ccw.cda == 0) return -EINVAL;
  std::array<uint8_t, 16> data;
  if (const int moved = sch.cds.read(data); moved != 0) return moved;
  uint32_t first = 0;
  uint32_t last = 0;
  // Both ends are converted before a member changes, so a bad address leaves the earlier extent in
  // force.
  if (const int bad = track_of(sch, &data[8], first); bad != 0) return bad;
  if (const int bad = track_of(sch, &data[12], last); bad != 0) return bad;
  // The top two bits of byte 0: 0x40 gives 1, the value that refuses writes, and 0xC0 gives 3.
  extent_permission_ = data[0] >> 6;
  extent_block_size_ = load_be<uint16_t>(&data[2]);
  extent_first_ = first;
  extent_last_ = last;
  extent_defined_ = true;
  sch.schib.scsw.count = sch.cds.residual();
  trace("tormel_eckd_de",
        fmt::format("TORMEL ECKD: devno {:04x} DEFINE EXTENT trk {}..{} blksize={} perm={}",
                    sch.devno(), first, last, extent_block_size_, extent_permission_));
  return 0;
}

int TormelEckdDevice::locate_record(Subchannel& sch, const Ccw1& ccw) {
  // The extent must come first in the same program, because forget_program clears it at each new
  // start.
  if (!extent_defined_) return command_reject(sch);
  if (ccw.count < 16 || ccw.cda == 0) return -EINVAL;
  std::array<uint8_t, 16> data;
  if (const int moved = sch.cds.read(data); moved != 0) return moved;
  uint32_t track = 0;
  if (const int bad = track_of(sch, &data[8], track); bad != 0) return bad;
  // Byte 0 holds two values: 0x43 is operation 3 with orientation 1.
  locate_operation_ = data[0] & 0x3F;
  locate_orientation_ = data[0] >> 6;
  locate_count_ = data[3];
  orient_track_ = track;
  // Record 0 in the parameters is taken as record 1.
  orient_record_ = data[12] == 0 ? 1 : data[12];
  locate_tlf_ = load_be<uint16_t>(&data[14]);
  locate_active_ = true;
  oriented_ = true;
  // Operation 3 announces formatting: the next write_count_key_data resets the track before it
  // adds its record.
  format_write_ = locate_operation_ == 3;
  sch.schib.scsw.count = sch.cds.residual();
  trace("tormel_eckd_lo",
        fmt::format("TORMEL ECKD: devno {:04x} LOCATE op=0x{:02x} trk={} rec={} count={} len={}",
                    sch.devno(), locate_operation_, track, orient_record_, locate_count_,
                    locate_tlf_));
  // The orientation is already set at this point, but orient_record checks the same bounds and
  // would refuse the track as well.
  if (track < extent_first_ || track > extent_last_) return file_protected(sch);
  return 0;
}

}  // namespace tormel::engine::s390x
