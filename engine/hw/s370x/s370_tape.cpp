/*
 * Plays a tape drive against an AWS image. `realize` scans the image once for its logical end;
 * after that `exec` turns each command into a move of `position_` or a block written there, and
 * forward motion stops at the logical end, which a write moves. Failures are told by unit status
 * plus `sense_`, which the next command clears, so the guest has to issue its sense command
 * directly after the failure.
 */
#include "engine/hw/s370x/s370_tape.h"

#include "engine/hw/s370x/character_device.h"
#include "pkg/base/byte_order.h"

namespace tormel::engine::s370x {
namespace {

constexpr int64_t kHeaderSize = 6;
// The header keeps the length in 16 bits, so a longer block could not be described.
constexpr size_t kLongestBlock = 65535;

}  // namespace

const TypeInfo S370Tape::kType{.name = "s370-tape",
                               .parent = &S370Device::kType,
                               .class_init = &class_init,
                               .instance_init = &instance_of<S370Tape>};

void S370Tape::class_init(ObjectClass& klass) {
  klass.description = "System/370 3420 tape drive (AWS tape image)";
  klass.add_field("drive", &S370Tape::drive_);
}

bool S370Tape::realize(EngineError& error) {
  // Without a drive the device still attaches, but stays unloaded, and `exec` then refuses
  // everything except sense.
  if (block::Drive* drive = drive_.target; drive != nullptr) {
    if (!drive->attach(error)) return false;
    file_protected_ = drive->read_only();
    loaded_ = true;
    logical_end_ = scan_logical_end();
  }
  return S370Device::realize(error);
}

bool S370Tape::read_header(int64_t at, Header& header) {
  const uint64_t length = drive_.target->length();
  // A negative offset, which `backward` can ask for, is caught before the cast would turn it into
  // a huge one.
  if (at < 0 || static_cast<uint64_t>(at) + kHeaderSize > length) return false;
  uint8_t bytes[kHeaderSize];
  if (drive_.target->read(at, bytes) != 0) return false;
  header = {LoadNumber<uint16_t>(&bytes[0], std::endian::little),
            LoadNumber<uint16_t>(&bytes[2], std::endian::little), bytes[4]};
  return true;
}

int64_t S370Tape::scan_logical_end() {
  const int64_t length = static_cast<int64_t>(drive_.target->length());
  int64_t at = 0;
  Header header;
  while (read_header(at, header)) {
    if (header.length == 0 && header.previous == 0 && header.flags == 0) break;
    // A block that runs past the image does not count. With "one" in bytes 0 to 8 and 7 bytes of a
    // 9-byte block after it, 9 + 6 + 3 is beyond 16, so the logical end is 9.
    if (at + kHeaderSize + header.length > length) break;
    end_previous_ = (header.flags & kTapeMark) ? 0 : header.length;
    at += kHeaderSize + header.length;
  }
  return at;
}

int S370Tape::forward(std::vector<uint8_t>* data) {
  Header header;
  bool in_record = false;
  while (position_ + kHeaderSize <= logical_end_ && read_header(position_, header)) {
    if (header.flags & kTapeMark) {
      position_ += kHeaderSize;
      return 1;
    }
    if (position_ + kHeaderSize + header.length > logical_end_) return -1;
    if (data != nullptr && header.length != 0) {
      const size_t old = data->size();
      data->resize(old + header.length);
      if (drive_.target->read(position_ + kHeaderSize, std::span(*data).subspan(old)) != 0) {
        return -1;
      }
    }
    // Moves only after the data was read, so a failed read leaves the position in front of this
    // block.
    position_ += kHeaderSize + header.length;
    // A block without either flag is a whole record, unless it is a middle segment of one.
    const bool start = header.flags & kStartOfRecord, end = header.flags & kEndOfRecord;
    // Segments flagged 0x80, 0x00 and 0x20 that hold "ab", "cd" and "ef" go round three times and
    // return one record, "abcdef"; a lone 0x00 block returns at once.
    if (end || (!start && !in_record)) return 0;
    in_record = true;
  }
  return -1;
}

int S370Tape::backward() {
  if (position_ == 0) return -1;
  Header header;
  if (position_ < logical_end_ && read_header(position_, header)) {
    bool in_record = false;
    for (;;) {
      // Each header gives the data length of the block before it, so from position 39 with a
      // previous length of 2 the block starts at 39 - 2 - 6 = 31. The header read there replaces
      // this one and leads the next step.
      const int64_t start = position_ - header.previous - kHeaderSize;
      if (start < 0 || !read_header(start, header)) return -1;
      position_ = start;
      const bool first = header.flags & kStartOfRecord, last = header.flags & kEndOfRecord;
      if (!in_record) {
        if (header.flags & kTapeMark) return 1;
        // The last segment of a record: back over the others to its first.
        if (!last || first || start == 0) return 0;
        in_record = true;
      } else if (first || start == 0) {
        return 0;
      }
    }
  }
  // At the logical end: the last block before it, found from the start.
  int64_t at = 0, found = -1;
  // No header follows the logical end to give the last block's length, so this walks every block.
  // With "one" and a tape mark, position 15, it finds 0, then 9, and returns 1 for the mark.
  while (at < position_ && read_header(at, header)) {
    found = at;
    at += kHeaderSize + header.length;
  }
  if (found < 0 || !read_header(found, header)) return -1;
  position_ = found;
  return (header.flags & kTapeMark) ? 1 : 0;
}

bool S370Tape::write_block(std::span<const uint8_t> data, bool tape_mark) {
  // The data length of the block before the position, or 0 after a tape mark.
  uint16_t previous = 0;
  Header here;
  if (position_ == logical_end_) {
    previous = end_previous_;
  } else if (position_ != 0 && read_header(position_, here)) {
    Header before;
    const int64_t start = position_ - here.previous - kHeaderSize;
    if (start >= 0 && read_header(start, before) && !(before.flags & kTapeMark)) {
      previous = here.previous;
    }
  }
  uint8_t header[kHeaderSize] = {};
  // The cast loses nothing, because `exec` limits a block to `kLongestBlock`.
  StoreNumber<uint16_t>(&header[0], tape_mark ? 0 : static_cast<uint16_t>(data.size()),
                        std::endian::little);
  StoreNumber<uint16_t>(&header[2], previous, std::endian::little);
  header[4] = tape_mark ? kTapeMark : kStartOfRecord | kEndOfRecord;
  const int64_t end = position_ + kHeaderSize + (tape_mark ? 0 : data.size());
  block::Drive& drive = *drive_.target;
  if (drive.truncate(end) != 0 || drive.write(position_, header) != 0 ||
      (!tape_mark && !data.empty() && drive.write(position_ + kHeaderSize, data) != 0)) {
    return false;
  }
  // The position and the logical end change only when every step succeeded. Writing "only" at the
  // start makes both 10, whatever the tape held before.
  position_ = logical_end_ = end;
  end_previous_ = tape_mark ? 0 : static_cast<uint16_t>(data.size());
  return true;
}

uint8_t S370Tape::status_byte() const {
  // Ready, at the load point and file protected: a protected tape at its start gives 0x4A.
  return 0x40 | (position_ == 0 ? 0x08 : 0) | (file_protected_ ? 0x02 : 0);
}

int S370Tape::unit_check(uint8_t sense0) {
  sense_[0] |= sense0;
  sense_[1] = status_byte();
  return kUnitCheck | kDeviceEnd;
}

// For backspacing that cannot go on: unit check with sense byte 0 left zero, so the guest finds
// only the status byte.
int S370Tape::status_only() {
  sense_ = {};
  sense_[1] = status_byte();
  return kUnitCheck | kDeviceEnd;
}

int S370Tape::exec(uint8_t command, S370ChannelProgram& program) {
  if (command == kCommandSense) {
    // Sense left by a failed command is reported as it stands; only when there is none is the
    // present state of the drive put in.
    if (sense_[0] == 0 && sense_[1] == 0) {
      sense_ = {};
      if (loaded_) {
        sense_[1] = status_byte();
      } else {
        sense_[0] = 0x40;
        sense_[1] = 0x22;
      }
    }
    program.write_storage(sense_);
    sense_ = {};
    return kDeviceEnd;
  }
  sense_ = {};
  if (!loaded_) {
    sense_[0] = 0x40;
    sense_[1] = 0x22;
    // With the exact status the guest sees unit check alone, without channel end or device end.
    return kUnitCheck | kExactStatus;
  }
  switch (command) {
    case 0x01: {
      if (file_protected_) return unit_check(kSenseCommandReject);
      std::vector<uint8_t> block(std::min<size_t>(program.ccw_count(), kLongestBlock));
      block.resize(program.read_up_to(block));
      return write_block(block, false) ? kDeviceEnd : unit_check(kSenseEquipmentCheck);
    }
    case 0x02: {
      // The record is gathered whole before any of it is stored, so its segments arrive as one
      // transfer and a failed read stores nothing.
      std::vector<uint8_t> data;
      const int passed = forward(&data);
      if (passed < 0) return unit_check(kSenseEquipmentCheck);
      if (passed == 1) return kUnitException | kDeviceEnd;
      program.write_storage(data);
      return kDeviceEnd;
    }
    case 0x03:
    case 0x17:
      return kDeviceEnd;
    case 0x07:
      position_ = 0;
      return kDeviceEnd;
    case 0x0F:
      position_ = 0;
      // `realize` alone sets this to true, so neither a rewind nor a reset loads the tape again.
      loaded_ = false;
      return kDeviceEnd;
    case 0x1F:
      if (file_protected_) return unit_check(kSenseCommandReject);
      return write_block({}, true) ? kDeviceEnd : unit_check(kSenseEquipmentCheck);
    case 0x27: {
      const int passed = backward();
      if (passed < 0) return status_only();
      return passed == 1 ? kUnitException | kDeviceEnd : kDeviceEnd;
    }
    case 0x2F:
      for (;;) {
        const int passed = backward();
        if (passed < 0) return status_only();
        // The position is now in front of the mark, so the next read meets it; the forward loop
        // below ends behind its mark. Neither reports unit exception, unlike the single-record
        // commands.
        if (passed == 1) return kDeviceEnd;
      }
    case 0x37: {
      const int passed = forward(nullptr);
      if (passed < 0) return unit_check(kSenseEquipmentCheck);
      return passed == 1 ? kUnitException | kDeviceEnd : kDeviceEnd;
    }
    case 0x3F:
      for (;;) {
        const int passed = forward(nullptr);
        if (passed < 0) return unit_check(kSenseEquipmentCheck);
        if (passed == 1) return kDeviceEnd;
      }
    default:
      // Other control commands are accepted without effect, such as the mode set 0x5B; 0x0A ends
      // in binary 010 and is rejected.
      if ((command & 0x07) == 0x03) return kDeviceEnd;
      return unit_check(kSenseCommandReject);
  }
}

}  // namespace tormel::engine::s370x
