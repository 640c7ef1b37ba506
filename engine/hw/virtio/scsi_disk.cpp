#include "engine/hw/virtio/scsi_disk.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/byte_order.h"
#include "engine/platform/trace.h"

namespace tormel::engine::virtio {
namespace {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kPreventAllow = 0x1E;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSynchronizeCache10 = 0x35;
constexpr uint8_t kReadToc = 0x43;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kGetEventStatusNotification = 0x4A;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kReadTrackInformation = 0x52;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kRead16 = 0x88;
constexpr uint8_t kWrite16 = 0x8A;
constexpr uint8_t kServiceActionIn16 = 0x9E;
constexpr uint8_t kReadCapacity16 = 0x10;
constexpr uint8_t kReportLuns = 0xA0;

constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kMediumNotPresent = 0x3A;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kMediumError = 0x03;
constexpr uint8_t kDataProtect = 0x07;
constexpr uint8_t kInvalidOpcode = 0x20;
constexpr uint8_t kLbaOutOfRange = 0x21;
constexpr uint8_t kInvalidField = 0x24;
constexpr uint8_t kWriteProtected = 0x27;
constexpr uint8_t kUnrecoveredRead = 0x11;

constexpr uint32_t kLongestTransfer = 16 << 20;
// In kB/s: four times a CD's first speed.
constexpr uint16_t kCdSpeed = 4 * 176;

// The disc's one track: a data track (control 4) whose ADR field says the Q channel holds its
// position (1).
constexpr uint8_t kTrackAdrControl = 0x14;
constexpr uint8_t kLeadOut = 0xAA;
// A disc of more blocks than an 80-minute CD holds is taken for a DVD.
constexpr uint64_t kMostCdBlocks = 80 * 60 * 75;
constexpr uint16_t kProfileNone = 0x0000;
constexpr uint16_t kProfileCdRom = 0x0008;
constexpr uint16_t kProfileDvdRom = 0x0010;
// Media events, polled: the class of media events and its descriptor's "no change".
constexpr uint8_t kMediaEventClass = 4;
constexpr uint8_t kMediaEventNoChange = 0;
// The mechanism of the capabilities page and of the removable medium feature: a tray that ejects
// and locks.
constexpr uint8_t kTrayMechanism = 0x29;

ScsiResult check(uint8_t key, uint8_t asc) {
  return {.status = kScsiCheckCondition, .sense = scsi_sense(key, asc)};
}

ScsiResult good(std::vector<uint8_t> data = {}) { return {.data_in = std::move(data)}; }

void put_text(std::vector<uint8_t>& bytes, size_t at, size_t width, std::string_view text) {
  std::fill_n(bytes.begin() + at, width, ' ');
  std::copy_n(text.begin(), std::min(width, text.size()), bytes.begin() + at);
}

// What fits the command's allocation length, a big-endian field of `width` bytes at `at`.
ScsiResult allocated(std::vector<uint8_t> data, std::span<const uint8_t> cdb, size_t at,
                     size_t width) {
  size_t length = 0;
  for (size_t i = 0; i < width; ++i) length = length << 8 | cdb[at + i];
  if (data.size() > length) data.resize(length);
  return good(std::move(data));
}

// A block address as minutes, seconds and frames, behind the two seconds before the first block.
void put_msf(uint8_t* at, uint64_t lba) {
  const uint64_t frames = lba + 150;
  at[0] = 0;
  at[1] = static_cast<uint8_t>(std::min<uint64_t>(frames / (60 * 75), 0xFF));
  at[2] = static_cast<uint8_t>(frames / 75 % 60);
  at[3] = static_cast<uint8_t>(frames % 75);
}

void put_address(uint8_t* at, uint64_t lba, bool msf) {
  if (msf) {
    put_msf(at, lba);
  } else {
    store_be<uint32_t>(at, static_cast<uint32_t>(std::min<uint64_t>(lba, 0xFFFFFFFF)));
  }
}

// A feature descriptor of GET CONFIGURATION: its code, version, whether it is always there and
// whether it is current, and what follows.
struct Feature {
  uint16_t code;
  uint8_t version;
  bool persistent;
  bool current;
  std::vector<uint8_t> data;
};

}  // namespace

std::vector<uint8_t> scsi_sense(uint8_t key, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> sense(kScsiSenseSize, 0);
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 10;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

const TypeInfo ScsiDisk::kHardDiskType{.name = "scsi-hd",
                                       .parent = &Device::kType,
                                       .class_init = &ScsiDisk::class_init,
                                       .instance_init = &instance_of<ScsiDisk>};
const TypeInfo ScsiDisk::kCdType{.name = "scsi-cd",
                                 .parent = &Device::kType,
                                 .class_init = &ScsiDisk::class_init,
                                 .instance_init = &instance_of<ScsiDisk>};

void ScsiDisk::class_init(ObjectClass& klass) {
  klass.add_field("drive", &ScsiDisk::drive_property_, "Drive of the disk");
  klass.add_field("bootindex", &ScsiDisk::bootindex_, "Place in the boot order");
  klass.add_field("bus", &ScsiDisk::bus_name_, "SCSI bus, as CONTROLLER.0");
}

ScsiDisk::ScsiDisk(const TypeInfo& type) : Device(type) {}

ScsiDisk::~ScsiDisk() {
  if (bus_ != nullptr) bus_->detach(*this);
}

bool ScsiDisk::realize(EngineError& error) {
  auto* drive = dynamic_cast<block::Drive*>(drive_property_.target);
  if (drive == nullptr) return error.set("a SCSI disk needs a drive");
  const size_t dot = bus_name_.rfind('.');
  if (dot == std::string::npos || bus_name_.substr(dot + 1) != "0") {
    return error.set("'{}' is not a SCSI bus of the form CONTROLLER.0", bus_name_);
  }
  Object* found = container() != nullptr
                      ? container()->find(Device::kType, std::string_view(bus_name_).substr(0, dot))
                      : nullptr;
  auto* host = dynamic_cast<ScsiHost*>(found);
  if (host == nullptr || host->scsi_bus() == nullptr) {
    return error.set("no SCSI controller has the bus '{}'", bus_name_);
  }
  // A CD drive may be empty: the disk then reports that no medium is present.
  if ((!is_cd() || drive->image() != nullptr) && !drive->attach(error)) return false;
  drive_ = drive;
  const std::optional<uint16_t> target = host->scsi_bus()->attach(*this);
  if (!target) return error.set("the SCSI bus '{}' is full", bus_name_);
  bus_ = host->scsi_bus();
  target_ = *target;
  return true;
}

ScsiResult ScsiDisk::execute(std::span<const uint8_t> cdb, std::span<const uint8_t> data_out,
                             size_t room) {
  if (cdb.empty()) return check(kIllegalRequest, kInvalidOpcode);
  // An image without a whole block holds nothing to read, as an empty tray.
  const bool medium = drive_->image() != nullptr && drive_->length() >= block_size();
  const uint8_t op = cdb[0];
  // A drive tells what it is and whether a disc is in it without one.
  const bool asks_the_drive =
      op == kInquiry || op == kRequestSense || op == kReportLuns || op == kPreventAllow ||
      op == kStartStopUnit ||
      (is_cd() && (op == kGetConfiguration || op == kGetEventStatusNotification));
  if (!medium && !asks_the_drive) return check(kNotReady, kMediumNotPresent);
  const uint64_t blocks = drive_->length() / block_size();
  ScsiResult result;
  switch (cdb[0]) {
    case kTestUnitReady:
    case kStartStopUnit:
    case kPreventAllow:
      result = good();
      break;
    case kRequestSense:
      // Check conditions are reported with their command (autosense): nothing is left pending.
      result = good(scsi_sense(0, 0));
      break;
    case kInquiry:
      result = inquiry(cdb);
      break;
    case kModeSense6:
    case kModeSense10:
      result = mode_sense(cdb);
      break;
    case kReadCapacity10: {
      std::vector<uint8_t> data(8);
      store_be<uint32_t>(data.data(), static_cast<uint32_t>(std::min<uint64_t>(blocks - 1, 0xFFFFFFFF)));
      store_be<uint32_t>(data.data() + 4, block_size());
      result = good(std::move(data));
      break;
    }
    case kServiceActionIn16: {
      if (cdb.size() < 16 || (cdb[1] & 0x1F) != kReadCapacity16) {
        return check(kIllegalRequest, kInvalidField);
      }
      std::vector<uint8_t> data(32, 0);
      store_be<uint64_t>(data.data(), blocks - 1);
      store_be<uint32_t>(data.data() + 8, block_size());
      result = good(std::move(data));
      break;
    }
    case kRead10:
    case kWrite10:
      if (cdb.size() < 10) return check(kIllegalRequest, kInvalidField);
      result = transfer(cdb[0] == kWrite10, load_be<uint32_t>(&cdb[2]), load_be<uint16_t>(&cdb[7]),
                        data_out);
      break;
    case kRead16:
    case kWrite16:
      if (cdb.size() < 16) return check(kIllegalRequest, kInvalidField);
      result = transfer(cdb[0] == kWrite16, load_be<uint64_t>(&cdb[2]), load_be<uint32_t>(&cdb[10]),
                        data_out);
      break;
    case kSynchronizeCache10:
      result = drive_->flush() < 0 ? check(kMediumError, 0) : good();
      break;
    case kReportLuns: {
      std::vector<uint8_t> data(16, 0);
      store_be<uint32_t>(data.data(), 8);  // one LUN, number 0
      result = good(std::move(data));
      break;
    }
    case kReadToc:
    case kGetConfiguration:
    case kReadDiscInformation:
    case kReadTrackInformation:
    case kGetEventStatusNotification:
      if (!is_cd()) return unknown(cdb[0]);
      if (cdb.size() < 10) return check(kIllegalRequest, kInvalidField);
      if (op == kReadToc) {
        result = read_toc(cdb, blocks);
      } else if (op == kGetConfiguration) {
        result = get_configuration(cdb, medium, blocks);
      } else if (op == kReadDiscInformation) {
        result = read_disc_information(cdb);
      } else if (op == kReadTrackInformation) {
        result = read_track_information(cdb, blocks);
      } else {
        result = event_status(cdb, medium);
      }
      break;
    default:
      return unknown(cdb[0]);
  }
  if (result.data_in.size() > room) result.data_in.resize(room);
  return result;
}

ScsiResult ScsiDisk::unknown(uint8_t op) const {
  log_mask(LogItem::kUnimplemented, "{}: SCSI command {:#04x} is not provided\n", type().name, op);
  return check(kIllegalRequest, kInvalidOpcode);
}

ScsiResult ScsiDisk::inquiry(std::span<const uint8_t> cdb) {
  if (cdb.size() < 6) return check(kIllegalRequest, kInvalidField);
  const uint8_t peripheral = is_cd() ? 0x05 : 0x00;
  if ((cdb[1] & 1) != 0) {
    // Vital product data: the list of pages and the device identification.
    std::vector<uint8_t> page = {peripheral, cdb[2], 0, 0};
    if (cdb[2] == 0x00) {
      page.insert(page.end(), {0x00, 0x83});
    } else if (cdb[2] == 0x83) {
      const std::string name = id().empty() ? std::string(type().name) : id();
      page.insert(page.end(), {0x02, 0x00, 0x00, static_cast<uint8_t>(name.size())});
      page.insert(page.end(), name.begin(), name.end());
    } else {
      return check(kIllegalRequest, kInvalidField);
    }
    page[3] = static_cast<uint8_t>(page.size() - 4);
    return good(std::move(page));
  }
  if (cdb[2] != 0) return check(kIllegalRequest, kInvalidField);
  std::vector<uint8_t> data(36, 0);
  data[0] = peripheral;
  data[1] = is_cd() ? 0x80 : 0x00;  // removable medium
  data[2] = 0x05;                   // SPC-3
  data[3] = 0x02;
  data[4] = static_cast<uint8_t>(data.size() - 5);
  data[7] = 0x02;  // command queueing
  put_text(data, 8, 8, "TORMEL");
  put_text(data, 16, 16, is_cd() ? "VIRTUAL CD-ROM" : "VIRTUAL DISK");
  put_text(data, 32, 4, "0.1");
  return good(std::move(data));
}

ScsiResult ScsiDisk::mode_sense(std::span<const uint8_t> cdb) {
  const bool six = cdb[0] == kModeSense6;
  if (cdb.size() < (six ? 6u : 10u)) return check(kIllegalRequest, kInvalidField);
  const uint8_t page = cdb[2] & 0x3F;
  std::vector<uint8_t> pages;
  // The caching page: write cache on, as the drive caches writes until a flush.
  if (page == 0x08 || page == 0x3F) {
    std::vector<uint8_t> caching(20, 0);
    caching[0] = 0x08;
    caching[1] = 18;
    caching[2] = 0x04;
    pages.insert(pages.end(), caching.begin(), caching.end());
  }
  // A CD's capabilities: it reads CD-R and CD-RW media, writes none, and has a tray that locks
  // and ejects. Without this page the guest takes the drive for one of SCSI-1's.
  if (is_cd() && (page == 0x2A || page == 0x3F)) {
    std::vector<uint8_t> capabilities(22, 0);
    capabilities[0] = 0x2A;
    capabilities[1] = 20;
    capabilities[2] = 0x03;
    capabilities[6] = kTrayMechanism;
    store_be<uint16_t>(&capabilities[8], kCdSpeed);
    store_be<uint16_t>(&capabilities[14], kCdSpeed);
    pages.insert(pages.end(), capabilities.begin(), capabilities.end());
  }
  if (pages.empty()) return check(kIllegalRequest, kInvalidField);
  const uint8_t write_protect = is_cd() || drive_->read_only() ? 0x80 : 0;
  std::vector<uint8_t> data;
  if (six) {
    data = {static_cast<uint8_t>(3 + pages.size()), 0, write_protect, 0};
  } else {
    data = {0, 0, 0, write_protect, 0, 0, 0, 0};
    store_be<uint16_t>(data.data(), static_cast<uint16_t>(6 + pages.size()));
  }
  data.insert(data.end(), pages.begin(), pages.end());
  return good(std::move(data));
}

// Formats 0 (the tracks) and 1 (the last session), in block addresses or in MSF; an older
// initiator names the format in the top bits of the control byte.
ScsiResult ScsiDisk::read_toc(std::span<const uint8_t> cdb, uint64_t blocks) {
  const bool msf = (cdb[1] & 0x02) != 0;
  uint8_t format = cdb[2] & 0x0F;
  if (format == 0) format = cdb[9] >> 6;
  const uint8_t track = cdb[6];
  std::vector<uint8_t> data = {0, 0, 1, 1};
  const auto descriptor = [&](uint8_t number, uint64_t lba) {
    data.insert(data.end(), {0, kTrackAdrControl, number, 0, 0, 0, 0, 0});
    put_address(&data[data.size() - 4], lba, msf);
  };
  if (format == 0) {
    if (track > 1 && track != kLeadOut) return check(kIllegalRequest, kInvalidField);
    if (track <= 1) descriptor(1, 0);
    descriptor(kLeadOut, blocks);
  } else if (format == 1) {
    // The first track of the last session, and where it begins.
    descriptor(1, 0);
  } else {
    return check(kIllegalRequest, kInvalidField);
  }
  store_be<uint16_t>(data.data(), static_cast<uint16_t>(data.size() - 2));
  return allocated(std::move(data), cdb, 7, 2);
}

// The features of a drive that reads CD-ROM and DVD-ROM discs, of which those of the disc in it
// are current. RT 0 asks for all from the starting one, 1 for the current ones of those, 2 for the
// starting one alone.
ScsiResult ScsiDisk::get_configuration(std::span<const uint8_t> cdb, bool medium, uint64_t blocks) {
  const uint8_t requested = cdb[1] & 0x03;
  if (requested == 3) return check(kIllegalRequest, kInvalidField);
  const uint16_t starting = load_be<uint16_t>(&cdb[2]);
  const bool dvd = medium && blocks > kMostCdBlocks;
  const uint16_t profile = !medium ? kProfileNone : dvd ? kProfileDvdRom : kProfileCdRom;
  uint8_t unit[4];
  store_be<uint32_t>(unit, block_size());
  const Feature features[] = {
      {0x0000, 0, true, true,
       {0x00, static_cast<uint8_t>(kProfileDvdRom), profile == kProfileDvdRom, 0,
        0x00, static_cast<uint8_t>(kProfileCdRom), profile == kProfileCdRom, 0}},
      // The core: the SCSI family of interfaces.
      {0x0001, 2, true, true, {0, 0, 0, 1, 0, 0, 0, 0}},
      // Morphing: events are polled.
      {0x0002, 1, true, true, {0, 0, 0, 0}},
      {0x0003, 0, true, true, {kTrayMechanism, 0, 0, 0}},
      // Random readable: blocks of the disc's size, one per addressable unit for a CD and 16 per
      // error-correction block for a DVD.
      {0x0010, 0, false, medium,
       {unit[0], unit[1], unit[2], unit[3], 0, dvd ? uint8_t{16} : uint8_t{1}, 0, 0}},
      {0x001E, 0, false, medium && !dvd, {0, 0, 0, 0}},
      {0x001F, 0, false, dvd, {}},
  };
  std::vector<uint8_t> data(8, 0);
  store_be<uint16_t>(&data[6], profile);
  for (const Feature& feature : features) {
    const bool wanted = requested == 2 ? feature.code == starting
                                       : feature.code >= starting &&
                                             (requested == 0 || feature.current);
    if (!wanted) continue;
    data.insert(data.end(), {static_cast<uint8_t>(feature.code >> 8),
                             static_cast<uint8_t>(feature.code),
                             static_cast<uint8_t>(feature.version << 2 | feature.persistent << 1 |
                                                  feature.current),
                             static_cast<uint8_t>(feature.data.size())});
    data.insert(data.end(), feature.data.begin(), feature.data.end());
  }
  store_be<uint32_t>(data.data(), static_cast<uint32_t>(data.size() - 4));
  return allocated(std::move(data), cdb, 7, 2);
}

// The standard disc information of a finished disc that cannot be written: one complete session.
ScsiResult ScsiDisk::read_disc_information(std::span<const uint8_t> cdb) {
  if ((cdb[1] & 0x07) != 0) return check(kIllegalRequest, kInvalidField);
  std::vector<uint8_t> data(34, 0);
  store_be<uint16_t>(data.data(), static_cast<uint16_t>(data.size() - 2));
  data[2] = 0x0E;  // the last session complete, the disc finished
  data[3] = 1;     // the first track
  data[4] = 1;     // sessions
  data[5] = 1;     // the first track of the last session
  data[6] = 1;     // its last track
  data[7] = 0x20;  // unrestricted use
  data[8] = 0x00;  // a CD-ROM or a disc not of CD kind
  // No next session to begin: neither a lead-in nor a lead-out can be written.
  store_be<uint32_t>(&data[16], 0xFFFFFFFF);
  store_be<uint32_t>(&data[20], 0xFFFFFFFF);
  return allocated(std::move(data), cdb, 7, 2);
}

// The one track, named by a block in it, by its number or by its session's.
ScsiResult ScsiDisk::read_track_information(std::span<const uint8_t> cdb, uint64_t blocks) {
  const uint32_t named = load_be<uint32_t>(&cdb[2]);
  switch (cdb[1] & 0x03) {
    case 0:
      if (named >= blocks) return check(kIllegalRequest, kLbaOutOfRange);
      break;
    case 1:
    case 2:
      if (named != 1) return check(kIllegalRequest, kInvalidField);
      break;
    default:
      return check(kIllegalRequest, kInvalidField);
  }
  std::vector<uint8_t> data(48, 0);
  store_be<uint16_t>(data.data(), static_cast<uint16_t>(data.size() - 2));
  data[2] = 1;     // the track
  data[3] = 1;     // its session
  data[5] = 0x04;  // data, recorded uninterrupted
  data[6] = 0x01;  // in mode 1
  // Its start at 0, so no writable address, no free blocks and no packets.
  store_be<uint32_t>(&data[24], static_cast<uint32_t>(std::min<uint64_t>(blocks, 0xFFFFFFFF)));
  store_be<uint32_t>(&data[28], static_cast<uint32_t>(std::min<uint64_t>(blocks - 1, 0xFFFFFFFF)));
  return allocated(std::move(data), cdb, 7, 2);
}

// Polled media events. The disc never changes while the machine runs, so there is never one to
// report; the descriptor still says whether a disc is in the closed tray.
ScsiResult ScsiDisk::event_status(std::span<const uint8_t> cdb, bool medium) {
  if ((cdb[1] & 0x01) == 0) return check(kIllegalRequest, kInvalidField);
  constexpr uint8_t kMediaClassBit = 1 << kMediaEventClass;
  std::vector<uint8_t> data = {0, 2, 0x80, kMediaClassBit};
  if ((cdb[4] & kMediaClassBit) != 0) {
    data[2] = kMediaEventClass;
    const uint8_t present = medium ? 0x02 : 0x00;  // and the tray closed
    data.insert(data.end(), {kMediaEventNoChange, present, 0, 0});
    store_be<uint16_t>(data.data(), static_cast<uint16_t>(data.size() - 2));
  }
  return allocated(std::move(data), cdb, 7, 2);
}

ScsiResult ScsiDisk::transfer(bool write, uint64_t lba, uint32_t count,
                              std::span<const uint8_t> data_out) {
  const uint64_t blocks = drive_->length() / block_size();
  if (lba > blocks || count > blocks - lba) return check(kIllegalRequest, kLbaOutOfRange);
  const uint64_t length = uint64_t{count} * block_size();
  if (length > kLongestTransfer) return check(kIllegalRequest, kInvalidField);
  if (write) {
    // A CD is read-only whatever its drive allows.
    if (is_cd() || drive_->read_only()) return check(kDataProtect, kWriteProtected);
    if (data_out.size() < length) return check(kIllegalRequest, kInvalidField);
    if (drive_->write(lba * block_size(), data_out.first(length)) < 0) {
      return check(kMediumError, 0x0C);
    }
    return good();
  }
  std::vector<uint8_t> data(length);
  if (drive_->read(lba * block_size(), data) < 0) return check(kMediumError, kUnrecoveredRead);
  return good(std::move(data));
}

void register_scsi_disk_types(TypeRegistry& registry) {
  registry.add(ScsiDisk::kHardDiskType);
  registry.add(ScsiDisk::kCdType);
}

}  // namespace tormel::engine::virtio
