/*
 * Emulates CKD disk drives over an image made of a 512-byte header and tracks of one size. realize
 * checks the header, picks a model and sets up a track cache; from then on exec takes the channel
 * commands, dispatch sorts them, and the handlers move a position along the current track, from
 * the home address through the count, key and data of its records. What a command may do depends
 * on earlier commands of the same chain, kept in chain_. A track changed in the cache is written
 * to the image before the command's status is returned.
 */
#include "engine/hw/s370x/s370_dasd.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/platform/trace.h"
#include "pkg/base/byte_order.h"

namespace tormel::engine::s370x {

// What sets one drive type apart: how it identifies itself and which commands it takes. realize
// picks the row of kModels by type_byte.
struct S370Dasd::Model {
  uint8_t type_byte;
  uint16_t device;
  uint16_t control_unit;
  uint8_t control_unit_model;
  uint8_t device_model;
  uint8_t sense_length;
  bool characteristics;  // READ DEVICE CHARACTERISTICS and SENSE ID
  bool track_overflow;
  bool recalibrate;  // and RESTORE
  bool positioning;  // required before searches and reads
};

namespace {

constexpr S370Dasd::Model kModels[] = {
    {0x30, 0x3330, 0x3830, 0x02, 0x01, 24, false, true, true, false},
    {0x50, 0x3350, 0x3830, 0x02, 0x00, 24, false, true, true, false},
    {0x80, 0x3380, 0x3880, 0x05, 0x02, 24, true, false, true, true},
    {0x90, 0x3390, 0x3990, 0xC2, 0x02, 32, true, false, false, true},
};

constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kHomeAddressSize = 5;
constexpr uint32_t kCountSize = 8;
// Stands where the next count would be, behind the last record of a track. write_count sets it
// anew after the record it writes.
constexpr uint8_t kEndOfTrack[kCountSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr uint8_t kMultiTrack = 0x80;
// Status modifier makes the channel skip the next CCW, so a search can be followed by a TIC back
// to itself and leaves that loop on a match.
constexpr uint8_t kHit = kStatusModifier | kDeviceEnd;

bool is_id_search(uint8_t command) {
  const uint8_t base = command & 0x7F;
  return base == 0x31 || base == 0x51 || base == 0x71;
}
bool is_key_search(uint8_t command) {
  const uint8_t base = command & 0x7F;
  return base == 0x29 || base == 0x49 || base == 0x69;
}
// For other commands next_count steps over record 0 to the one after it.
bool may_orient_to_r0(uint8_t command) { return is_id_search(command) || (command & 0x7F) == 0x16; }
bool is_write(uint8_t command) {
  return command == 0x15 || command == 0x1D || command == 0x01 || command == 0x11 ||
         command == 0x05 || command == 0x0D;
}

// Compares the argument with as many leading bytes of `field`: <0, 0 or >0 as memcmp.
int compare(std::span<const uint8_t> argument, const uint8_t* field) {
  // A positive result means the field on the track is above the argument, which is what the high
  // searches look for. An empty argument compares equal.
  return argument.empty() ? 0 : std::memcmp(field, argument.data(), argument.size());
}

}  // namespace

const TypeInfo S370Dasd::kType{.name = "s370-dasd",
                               .parent = &S370Device::kType,
                               .class_init = &class_init,
                               .instance_init = &instance_of<S370Dasd>};

void S370Dasd::class_init(ObjectClass& klass) {
  klass.description = "System/370 CKD DASD (3330, 3350, 3380, 3390)";
  klass.add_field("drive", &S370Dasd::drive_);
  klass.add_field("cache-tracks", &S370Dasd::cache_tracks_, "tracks held in memory (at least 2)");
}

S370Dasd::~S370Dasd() {
  if (current_ != nullptr) flush_track();
}

bool S370Dasd::realize(EngineError& error) {
  block::Drive* drive = drive_.target;
  if (drive == nullptr) return error.set("drive property not set");
  if (cache_tracks_ < 2) return error.set("cache-tracks must be at least 2");
  if (!drive->attach(error)) return false;
  read_only_ = drive->read_only();

  uint8_t header[kHeaderSize];
  if (drive->length() < kHeaderSize || drive->read(0, header) != 0) {
    return error.set("cannot read the CKD image header");
  }
  if (std::memcmp(header, "CKD_P370", 8) != 0) {
    return error.set("not a CKD image (CKD_P370){}",
                     std::memcmp(header, "CKD_C", 5) == 0
                         ? ": a compressed volume is opened with format=cckd"
                         : "");
  }
  for (const Model& model : kModels) {
    if (model.type_byte == header[16]) model_ = &model;
  }
  if (model_ == nullptr) {
    return error.set("device type {:02x} in the CKD image is not a 3330, 3350, 3380 or 3390",
                     header[16]);
  }
  heads_ = LoadNumber<uint32_t>(&header[8], std::endian::little);
  track_size_ = LoadNumber<uint32_t>(&header[12], std::endian::little);
  if (heads_ == 0 || track_size_ < 512 || track_size_ > 65536) {
    return error.set("CKD image header: {} heads, {}-byte tracks", heads_, track_size_);
  }
  const uint64_t cylinders = (drive->length() - kHeaderSize) / (uint64_t{heads_} * track_size_);
  if (cylinders == 0) return error.set("the CKD image holds no whole cylinder");
  cylinders_ = static_cast<uint32_t>(std::min<uint64_t>(cylinders, 0xFFFFFFFF));

  // cache-tracks has no upper bound of its own: the host's memory is the bound, and a cache
  // larger than all of it cannot be had.
  const uint64_t bytes = uint64_t{cache_tracks_} * track_size_;
  const uint64_t host_memory = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  if (bytes <= host_memory) {
    // With nothrow a failed allocation comes back as null and ends as an error message. cache_ is
    // allocated last, so testing it alone covers both allocations.
    cache_memory_.reset(new (std::nothrow) uint8_t[bytes]);
    if (cache_memory_) cache_.reset(new (std::nothrow) CacheEntry[cache_tracks_]);
  }
  if (cache_ == nullptr) {
    cache_memory_.reset();
    return error.set("cannot allocate a cache of {} tracks of {} bytes", cache_tracks_,
                     track_size_);
  }
  for (uint32_t i = 0; i < cache_tracks_; ++i) cache_[i].buffer = &cache_memory_[i * track_size_];
  return S370Device::realize(error);
}

// Seeks, file mask and search results count within one program. The sense bytes stay, so that a
// new program can still ask why the last one failed.
void S370Dasd::start() { chain_ = {}; }

void S370Dasd::halt() {
  flush_track();
  chain_ = {};
  sense_ = {};
}

// Adds one sense bit to those already set and puts the low three bits of the address in byte 4:
// for device 0x191 that is 1.
int S370Dasd::unit_check(int byte, uint8_t bit) {
  sense_[byte] |= bit;
  sense_[4] = devaddr() & 7;
  return kUnitCheck | kDeviceEnd;
}

// Writes the current track back if it was changed, and returns 0 or an ending status. dirty_
// speaks for current_ alone, so this must run before another track becomes current.
int S370Dasd::flush_track() {
  if (current_ == nullptr || !dirty_) return 0;
  dirty_ = false;
  const uint32_t number = current_->track;
  // Track n lies at 512 + n * track size: with 13312-byte tracks, track 2 is at 27136.
  if (drive_.target->write(kHeaderSize + uint64_t{number} * track_size_,
                           {current_->buffer, track_size_}) == 0) {
    return 0;
  }
  error_report(fmt::format("s370-dasd {:03x}: cannot write track {}", devaddr(), number));
  // The image did not take the change, so the cache must not show it either.
  current_->track = kEmpty;
  current_->stamp = 0;
  current_ = nullptr;
  return equipment_check();
}

// Makes a track current, from the cache if it is there, and sets the position just behind its home
// address. Loading the track that is already current is the way back to its start. After a failed
// read there is no current track, but cylinder_ and head_ keep the target, so ensure_track tries
// it again.
int S370Dasd::load_track(uint32_t cylinder, uint32_t head) {
  if (const int status = flush_track(); status != 0) return status;
  cylinder_ = cylinder;
  head_ = head;
  const uint32_t number = track_number();
  CacheEntry* entry = &cache_[0];
  for (uint32_t i = 0; i < cache_tracks_; ++i) {
    if (cache_[i].track == number) {
      entry = &cache_[i];
      break;
    }
    if (cache_[i].stamp < entry->stamp) entry = &cache_[i];
  }
  current_ = nullptr;
  if (entry->track != number) {
    // Until the read has succeeded the entry must not be found under its old number, as its buffer
    // may be half overwritten.
    entry->track = kEmpty;
    entry->stamp = 0;
    if (drive_.target->read(kHeaderSize + uint64_t{number} * track_size_,
                            {entry->buffer, track_size_}) != 0) {
      error_report(fmt::format("s370-dasd {:03x}: cannot read track {}", devaddr(), number));
      return equipment_check();
    }
    entry->track = number;
  }
  entry->stamp = ++uses_;
  current_ = entry;
  orientation_ = Orientation::kHomeAddress;
  offset_ = kHomeAddressSize;
  r_ = kl_ = 0;
  dl_ = 0;
  overflow_ = false;
  return 0;
}

int S370Dasd::ensure_track() { return current_ != nullptr ? 0 : load_track(cylinder_, head_); }

// Head switching stays inside the cylinder: past the last head it ends in unit check, and a file
// mask with seek control 0x18 forbids it altogether.
int S370Dasd::next_head() {
  if (chain_.seek_control() == 0x18) return file_protected();
  if (head_ + 1 >= heads_) return unit_check(1, 0x20);
  return load_track(cylinder_, head_ + 1);
}

std::array<uint8_t, 8> S370Dasd::shown_count() const {
  std::array<uint8_t, 8> shown = count_;
  // The top bit marks an overflow segment in the image and is not part of the cylinder number the
  // guest sees: 80 05 is shown as 00 05.
  if (model_->track_overflow) shown[0] &= 0x7F;
  return shown;
}

// Moves on to the next count field and takes r_, kl_, dl_ and overflow_ from it, leaving offset_
// at the key. At the end of the track it goes round once or on to the next head, depending on the
// multi-track bit.
int S370Dasd::next_count(uint8_t command) {
  if (const int status = ensure_track(); status != 0) return status;
  const bool r0_allowed = may_orient_to_r0(command);
  const bool multi_track = (command & kMultiTrack) != 0;
  if (orientation_ == Orientation::kIndex) {
    if (const int status = next_head(); status != 0) return status;
  }
  for (;;) {
    // offset_ stands behind the last field passed, so the rest of that record has to be skipped. A
    // count at 5 leaves offset_ at 13; with no key and 8 data bytes the next count is at 21.
    if (orientation_ == Orientation::kCount) offset_ += kl_ + dl_;
    if (orientation_ == Orientation::kKey) offset_ += dl_;
    if (uint64_t{offset_} + kCountSize > track_size_) return equipment_check();
    const uint8_t* count = track() + offset_;
    if (std::memcmp(count, kEndOfTrack, kCountSize) != 0) {
      std::copy_n(count, kCountSize, count_.begin());
      orientation_ = Orientation::kCount;
      offset_ += kCountSize;
      r_ = count[4];
      kl_ = count[5];
      dl_ = LoadNumber<uint16_t>(&count[6], std::endian::big);
      overflow_ = model_->track_overflow && (count[0] & 0x80) != 0;
      if (r_ != 0 || r0_allowed) return 0;
      continue;
    }
    orientation_ = Orientation::kIndex;
    kl_ = 0;
    dl_ = 0;
    // Reaching the index again with the mark set means that the record was not found on this
    // track. Multi-track reads and key searches go on to the next head instead.
    if (chain_.index_passed && (!multi_track || ((command & 3) != 2 && (command & 0x0F) != 9))) {
      return unit_check(1, 0x08);
    }
    if (!chain_.index_passed && !multi_track) {
      // First time round: reloading the same track starts again at its first record, so a search
      // begun in mid-track still covers the records before it.
      if (const int status = load_track(cylinder_, head_); status != 0) return status;
      chain_.index_passed = true;
      continue;
    }
    if (const int status = next_head(); status != 0) return status;
    if (!is_key_search(command) && !is_id_search(command)) chain_.index_passed = true;
  }
}

int S370Dasd::read_key(uint8_t command, std::vector<uint8_t>& out) {
  if (orientation_ != Orientation::kCount) {
    if (const int status = next_count(command); status != 0) return status;
  }
  if (uint64_t{offset_} + kl_ > track_size_) return equipment_check();
  out.insert(out.end(), track() + offset_, track() + offset_ + kl_);
  offset_ += kl_;
  orientation_ = Orientation::kKey;
  return 0;
}

int S370Dasd::read_data(uint8_t command, std::vector<uint8_t>& out) {
  // Right after a count or key the data of the same record is read, which is how a read follows
  // the search that found it.
  if (orientation_ != Orientation::kCount && orientation_ != Orientation::kKey) {
    if (const int status = next_count(command); status != 0) return status;
  }
  for (;;) {
    if (orientation_ == Orientation::kCount) offset_ += kl_;
    if (uint64_t{offset_} + dl_ > track_size_) return equipment_check();
    out.insert(out.end(), track() + offset_, track() + offset_ + dl_);
    offset_ += dl_;
    orientation_ = Orientation::kData;
    // An overflow record goes on in a record on the next head, and its segments are joined in out.
    if (!overflow_) return 0;
    if (int status = next_head(); status != 0 || (status = next_count(command)) != 0) {
      return status;
    }
  }
}

int S370Dasd::write_count(const uint8_t count[8], std::span<const uint8_t> key_and_data) {
  // A new record goes behind the data of the current one, whether that data has been passed or
  // not.
  uint32_t at = offset_;
  if (orientation_ == Orientation::kCount) at += kl_ + dl_;
  if (orientation_ == Orientation::kKey) at += dl_;
  const uint32_t key_length = count[5];
  const uint32_t data_length = LoadNumber<uint16_t>(&count[6], std::endian::big);
  // The 16 are the record's own count and the end mark behind it. At 21, with no key and 80 data
  // bytes, 117 bytes of track are needed.
  if (uint64_t{key_length} + data_length + at + 16 > track_size_) return unit_check(1, 0x40);
  std::copy_n(count, kCountSize, track() + at);
  std::copy(key_and_data.begin(), key_and_data.end(), track() + at + kCountSize);
  std::copy_n(count, kCountSize, count_.begin());
  r_ = count[4];
  kl_ = key_length;
  dl_ = data_length;
  overflow_ = model_->track_overflow && (count[0] & 0x80) != 0;
  offset_ = at + kCountSize + key_length + data_length;
  // Whatever records followed are cut off by this mark, and the next format write starts on top of
  // it, as offset_ now points there.
  std::copy_n(kEndOfTrack, kCountSize, track() + offset_);
  orientation_ = Orientation::kData;
  dirty_ = true;
  return 0;
}

int S370Dasd::positioning_check() {
  return model_->positioning && !chain_.positioned() ? command_reject() : 0;
}

int S370Dasd::exec(uint8_t command, S370ChannelProgram& program) {
  // A search loop sends the same search many times, and the mark has to last through it; otherwise
  // looking for a missing record would circle the track over and over. Commands other than these
  // start afresh.
  if (!is_key_search(command) && !is_id_search(command) && command != 0x12 && command != 0x22) {
    chain_.index_passed = false;
  }
  // Handled before sense_ is cleared for a new command, and cleared here only once it has been
  // sent. With no error noted in bytes 0 and 1, just the address bits are sent.
  if (command == 0x04) {
    if (sense_[0] == 0 && sense_[1] == 0) {
      sense_ = {};
      sense_[4] = devaddr() & 7;
    }
    program.write_storage(std::span(sense_).first(model_->sense_length));
    sense_ = {};
    return kDeviceEnd;
  }
  sense_ = {};
  int status = dispatch(command, program);
  // Whatever the command changed goes to the image before its ending status.
  if (const int flushed = flush_track(); flushed != 0 && (status & kUnitCheck) == 0) {
    // A command that has already failed keeps its own status; one that seemed to work fails if its
    // track could not be written.
    status = flushed;
  }
  return status;
}

int S370Dasd::dispatch(uint8_t command, S370ChannelProgram& program) {
  if (is_write(command) && read_only_) return file_protected();
  int status = 0;
  switch (command) {
    case 0x14:
    case 0x94:
    case 0xB4:
      program.write_storage(std::span(sense_).first(model_->sense_length));
      return kDeviceEnd;
    case 0x03:
      return kDeviceEnd;
    case 0x02: {
      if (chain_.file_mask_set) return command_reject();
      std::vector<uint8_t> data;
      // Track 0 is loaded afresh and record 0 is skipped, so this reads the data of the record
      // behind it.
      if ((status = load_track(0, 0)) != 0 || (status = read_data(command, data)) != 0) {
        return status;
      }
      program.write_storage(data);
      chain_.read_ipl = true;
      chain_.file_mask_set = true;
      return dl_ == 0 ? kDeviceEnd | kUnitException : kDeviceEnd;
    }
    case 0x07:
    case 0x0B:
    case 0x1B:
      return seek(command, program);
    case 0x13:
      if (!model_->recalibrate) return command_reject();
      if (chain_.seek_control() != 0) return file_protected();
      chain_.recalibrate = true;
      return (status = load_track(0, 0)) != 0 ? status : kDeviceEnd;
    case 0x17:
      return model_->recalibrate ? kDeviceEnd : command_reject();
    case 0x1F: {
      // The mask can be set once in a chain, so later CCWs cannot loosen it; a mask with bit 0x20
      // is refused and not kept.
      if (chain_.file_mask_set || program.ccw_count() == 0) return command_reject();
      uint8_t mask[1];
      program.read_storage(mask);
      if (mask[0] & 0x20) return command_reject();
      chain_.file_mask = mask[0];
      chain_.file_mask_set = true;
      return kDeviceEnd;
    }
    case 0x22: {
      // Rotation is not modelled: the sector is 0 here, and the one given to 0x23 is fetched and
      // ignored.
      const uint8_t sector[1] = {0};
      program.write_storage(sector);
      return kDeviceEnd;
    }
    case 0x23: {
      if ((status = positioning_check()) != 0) return status;
      if (program.ccw_count() == 0) return command_reject();
      uint8_t sector[1];
      program.read_storage(sector);
      return kDeviceEnd;
    }
    case 0x1A:
    case 0x9A:
    case 0x39:
    case 0xB9:
      return search_home_address(command, program);
    case 0x64:
    case 0xE4:
      return store_characteristics(command, program);
    case 0x15:
    case 0x1D:
    case 0x01:
    case 0x11:
      return write_record(command, program);
    case 0x05:
    case 0x0D:
      return write_data(command, program);
    default:
      break;
  }
  if (is_id_search(command)) return search_id(command, program);
  if (is_key_search(command)) return search_key(command, program);
  switch (command & 0x7F) {
    case 0x06:
    case 0x0E:
    case 0x12:
    case 0x16:
    case 0x1E:
      return read_record(command, program);
    default:
      log_mask(LogItem::kUnimplemented, "s370-dasd {:03x}: command {:02x} not implemented\n",
               devaddr(), command);
      return command_reject();
  }
}

int S370Dasd::seek(uint8_t command, S370ChannelProgram& program) {
  // The file mask limits how far a seek may go: 07 needs 0x00, 0B takes 0x00 or 0x08, and 1B is
  // refused at 0x18.
  const uint8_t seek_control = chain_.seek_control();
  if (command == 0x1B) {
    if (const int status = positioning_check(); status != 0) return status;
    if (seek_control == 0x18) return file_protected();
  } else if (command == 0x07 ? seek_control != 0 : seek_control > 0x08) {
    return file_protected();
  }
  if (program.ccw_count() < 6) return command_reject();
  uint8_t address[6];
  program.read_up_to(address);
  // Bytes 00 00 00 05 00 02 mean cylinder 5, head 2. For 1B the cylinder must be valid too, though
  // the present one is kept.
  const uint16_t cylinder = LoadNumber<uint16_t>(&address[2], std::endian::big);
  const uint16_t head = LoadNumber<uint16_t>(&address[4], std::endian::big);
  if (address[0] != 0 || address[1] != 0 || cylinder >= cylinders_ || head >= heads_) {
    return command_reject();
  }
  const int status = load_track(command == 0x1B ? cylinder_ : cylinder, head);
  if (status != 0) return status;
  (command == 0x0B ? chain_.seek_cylinder : chain_.seek) = true;
  return kDeviceEnd;
}

int S370Dasd::search_home_address(uint8_t command, S370ChannelProgram& program) {
  int status = positioning_check();
  if (status == 0) status = ensure_track();
  if (status == 0 && (command & kMultiTrack)) status = next_head();
  if (status == 0) status = load_track(cylinder_, head_);
  if (status != 0) return status;
  if ((command & 0x7F) == 0x1A) {
    program.write_storage({track(), kHomeAddressSize});
    return kDeviceEnd;
  }
  uint8_t argument[4];
  const size_t length = std::min<size_t>(program.ccw_count(), 4);
  program.read_up_to(std::span(argument).first(length));
  // The comparison leaves out the first byte of the home address. A shorter argument can hit, but
  // only four matching bytes open the way for the 0x15 write.
  const bool equal = compare(std::span(argument).first(length), track() + 1) == 0;
  chain_.home_address_matched = equal && program.ccw_count() >= 4;
  return equal ? kHit : kDeviceEnd;
}

int S370Dasd::search_id(uint8_t command, S370ChannelProgram& program) {
  int status = positioning_check();
  if (status == 0) status = next_count(command);
  // Taken back before the status is looked at, so that a search that fails leaves no earlier match
  // to write on.
  chain_.id_matched = false;
  if (status != 0) return status;
  uint8_t argument[5];
  const size_t length = std::min<size_t>(program.ccw_count(), 5);
  program.read_up_to(std::span(argument).first(length));
  const int order = compare(std::span(argument).first(length), shown_count().data());
  const uint8_t kind = command & 0x7F;
  // If the argument names record 3 and the track shows record 4 of the same head, order is
  // positive: 51 and 71 hit, 31 does not. Only a 31 that matches all five bytes admits a later
  // write.
  const bool hit = kind == 0x31 ? order == 0 : kind == 0x51 ? order > 0 : order >= 0;
  chain_.id_matched = kind == 0x31 && hit && program.ccw_count() >= 5;
  return hit ? kHit : kDeviceEnd;
}

int S370Dasd::search_key(uint8_t command, S370ChannelProgram& program) {
  int status = positioning_check();
  std::vector<uint8_t> key;
  if (status == 0) status = read_key(command, key);
  chain_.key_matched = false;
  if (status != 0) return status;
  // A record without a key is no hit, and the argument is not fetched.
  if (key.empty()) return kDeviceEnd;
  std::vector<uint8_t> argument(std::min<size_t>(program.ccw_count(), key.size()));
  program.read_up_to(argument);
  const int order = compare(argument, key.data());
  const uint8_t kind = command & 0x7F;
  const bool hit = kind == 0x29 ? order == 0 : kind == 0x49 ? order > 0 : order >= 0;
  chain_.key_matched = kind == 0x29 && hit && program.ccw_count() >= key.size();
  return hit ? kHit : kDeviceEnd;
}

int S370Dasd::read_record(uint8_t command, S370ChannelProgram& program) {
  int status = positioning_check();
  if (status != 0) return status;
  const uint8_t kind = command & 0x7F;
  // Fields gather here first, so a read that fails midway sends nothing to storage.
  std::vector<uint8_t> out;
  switch (kind) {
    case 0x06:
      status = read_data(command, out);
      break;
    case 0x0E:
      if ((status = read_key(command, out)) == 0) status = read_data(command, out);
      break;
    case 0x12:
      if ((status = next_count(command)) != 0) return status;
      program.write_storage(shown_count());
      return kDeviceEnd;
    case 0x16:
      if ((status = ensure_track()) != 0) return status;
      if ((command & kMultiTrack) && (status = next_head()) != 0) return status;
      if ((status = load_track(cylinder_, head_)) != 0 || (status = next_count(command)) != 0) {
        return status;
      }
      out.assign(count_.begin(), count_.end());
      if ((status = read_key(command, out)) == 0) status = read_data(command, out);
      break;
    case 0x1E: {
      if ((status = next_count(command)) != 0) return status;
      const std::array<uint8_t, 8> shown = shown_count();
      out.assign(shown.begin(), shown.end());
      if ((status = read_key(command, out)) == 0) status = read_data(command, out);
      break;
    }
  }
  if (status != 0) return status;
  program.write_storage(out);
  return dl_ == 0 ? kDeviceEnd | kUnitException : kDeviceEnd;
}

int S370Dasd::write_record(uint8_t command, S370ChannelProgram& program) {
  const uint8_t control = chain_.write_control();
  if (command == 0x15) {
    if (!chain_.home_address_matched || control != 0xC0) return command_reject();
  } else {
    // A format write must follow a search that matched or another format write, so that its place
    // on the track is known.
    if (!(chain_.id_matched || chain_.key_matched || chain_.format_written) ||
        (control != 0x00 && control != 0xC0)) {
      return command_reject();
    }
    if (command == 0x01 && !model_->track_overflow) return command_reject();
  }
  if (const int status = ensure_track(); status != 0) return status;
  uint8_t count[kCountSize] = {};
  program.read_up_to(std::span(count).first(std::min<size_t>(program.ccw_count(), kCountSize)));
  if (command == 0x01) count[0] |= 0x80;
  const size_t length = count[5] + size_t{LoadNumber<uint16_t>(&count[6], std::endian::big)};
  if (command == 0x11) {
    // The rest of the record is fetched and dropped; only the end marker is written.
    const size_t total = std::min<size_t>(program.ccw_count(), kCountSize + length);
    std::vector<uint8_t> rest(total > kCountSize ? total - kCountSize : 0);
    program.read_up_to(rest);
    // The same place write_count would use, so the mark ends the track behind the current record.
    uint32_t at = offset_;
    if (orientation_ == Orientation::kCount) at += kl_ + dl_;
    if (orientation_ == Orientation::kKey) at += dl_;
    if (uint64_t{length} + at + 16 > track_size_) return unit_check(1, 0x40);
    std::copy_n(kEndOfTrack, kCountSize, track() + at);
    dirty_ = true;
    return kDeviceEnd;
  }
  std::vector<uint8_t> key_and_data(length);
  program.read_storage(key_and_data);
  if (const int status = write_count(count, key_and_data); status != 0) return status;
  chain_.format_written = true;
  return kDeviceEnd;
}

int S370Dasd::write_data(uint8_t command, S370ChannelProgram& program) {
  const bool key_too = command == 0x0D;
  // With the key included, the record must have been found by its ID and not be passed beyond its
  // count; data alone may also follow a key search.
  const bool admitted = key_too ? chain_.id_matched : chain_.id_matched || chain_.key_matched;
  const bool oriented =
      orientation_ == Orientation::kCount || (!key_too && orientation_ == Orientation::kKey);
  if (!admitted || chain_.write_control() == 0x40 || !oriented || current_ == nullptr) {
    return command_reject();
  }
  if (dl_ == 0) return kDeviceEnd | kUnitException;
  for (;;) {
    // Lengths come from the record on the track, not from the CCW. For a key of 8 and 80 data
    // bytes, 05 skips the key and writes 80 bytes, while 0D writes 88 from the key on.
    if (orientation_ == Orientation::kCount && !key_too) offset_ += kl_;
    const uint32_t length = key_too ? kl_ + dl_ : dl_;
    if (uint64_t{offset_} + length > track_size_) return equipment_check();
    program.read_storage({track() + offset_, length});
    offset_ += length;
    orientation_ = Orientation::kData;
    // Has to be set before next_head, which loads another track and writes this one out on the
    // way.
    dirty_ = true;
    if (key_too || !overflow_) return kDeviceEnd;
    if (int status = next_head(); status != 0 || (status = next_count(command)) != 0) {
      return status;
    }
  }
}

int S370Dasd::store_characteristics(uint8_t command, S370ChannelProgram& program) {
  if (!model_->characteristics) return command_reject();
  if (command == 0xE4) {
    // A 3390 answers FF 39 90 C2 33 90 02.
    const uint8_t id[7] = {0xFF,
                           static_cast<uint8_t>(model_->control_unit >> 8),
                           static_cast<uint8_t>(model_->control_unit),
                           model_->control_unit_model,
                           static_cast<uint8_t>(model_->device >> 8),
                           static_cast<uint8_t>(model_->device),
                           model_->device_model};
    program.write_storage(id);
    return kDeviceEnd;
  }
  uint8_t characteristics[64] = {};
  StoreNumber<uint16_t>(&characteristics[0], model_->control_unit, std::endian::big);
  characteristics[2] = model_->control_unit_model;
  StoreNumber<uint16_t>(&characteristics[3], model_->device, std::endian::big);
  characteristics[5] = model_->device_model;
  StoreNumber<uint16_t>(&characteristics[12], static_cast<uint16_t>(cylinders_), std::endian::big);
  StoreNumber<uint16_t>(&characteristics[14], static_cast<uint16_t>(heads_), std::endian::big);
  // The track size takes three bytes, high byte first: 56832 is sent as 00 DE 00.
  characteristics[17] = static_cast<uint8_t>(track_size_ >> 16);
  characteristics[18] = static_cast<uint8_t>(track_size_ >> 8);
  characteristics[19] = static_cast<uint8_t>(track_size_);
  program.write_storage(characteristics);
  return kDeviceEnd;
}

}  // namespace tormel::engine::s370x
