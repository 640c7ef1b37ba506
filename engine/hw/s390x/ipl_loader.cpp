/*
 * Loads the first program from a disk into guest storage and derives the PSW to start it with.
 * load_from_iplb finds the subchannel that a parameter block names and hands it to
 * load_from_device, which picks a path by device: channel programs for ECKD and FBA disks, the
 * drive itself for a virtio disk. Each path leaves a short PSW at address 0, which is checked and
 * expanded once the subchannel has been reset. Failures come back as an error to which each level
 * adds its own context.
 */
#include "engine/hw/s390x/ipl_loader.h"

#include <algorithm>
#include <cstring>

#include "engine/hw/s390x/virtio_ccw_devices.h"
#include "engine/hw/s390x/virtio_ipl.h"
#include "engine/platform/byte_order.h"
#include "engine/platform/trace.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint8_t kIplbTypeCcw = 2;
constexpr uint16_t kFbaDeviceType = 0x9336;
constexpr uint16_t kEckdDeviceType = 0x3390;

// The 8-byte PSW at 0 and two 8-byte CCWs at 8 and 16.
constexpr uint16_t kReadIplCount = 24;
constexpr uint32_t kFbaBlockSize = 512;
constexpr uint8_t kCmdFbaDefineExtent = 0x63;
constexpr uint8_t kCmdFbaLocate = 0x43;
constexpr uint8_t kCmdFbaRead = 0x42;
constexpr uint8_t kLocateRead = 6;

// The FBA load's own CCWs and their data lie just above block 0, which the load reads into
// 0-511; they are cleared before the block's CCWs run, which may load over them.
constexpr uint64_t kFirmwareCcws = 0x200;
// Three CCWs take 0x200 to 0x217, the extent 0x218 to 0x227 and the locate data 0x228 to 0x22F, so
// the area ends at 0x230.
constexpr uint64_t kFirmwareExtent = kFirmwareCcws + 24;
constexpr uint64_t kFirmwareLocate = kFirmwareExtent + 16;
constexpr uint64_t kFirmwareEnd = kFirmwareLocate + 8;

// Each resume waits for one request of the device; a program that needs more than this has lost
// its way.
constexpr unsigned kMostResumes = 1 << 20;

// Keeps the upper 33 bits, which include both addressing-mode bits; the lower 31 bits are the
// address.
constexpr uint64_t kShortMask = 0xFFFFFFFF80000000;
constexpr uint64_t kExtendedAddressing = 0x0000000100000000;
constexpr uint64_t kBasicAddressing = 0x0000000080000000;

// Format 0: a 24-bit data address directly after the command, then the flags and the count. Bits
// of `cda` above the low 24 are lost.
void put_ccw0(uint8_t* at, uint8_t cmd, uint8_t flags, uint16_t count, uint32_t cda) {
  at[0] = cmd;
  at[1] = static_cast<uint8_t>(cda >> 16);
  at[2] = static_cast<uint8_t>(cda >> 8);
  at[3] = static_cast<uint8_t>(cda);
  at[4] = flags;
  at[5] = 0;
  store_be<uint16_t>(at + 6, count);
}

// Format 1: flags and count come before a full address word, unlike in format 0, so the program
// must be started with the matching `format1`.
void put_ccw1(uint8_t* at, uint8_t cmd, uint8_t flags, uint16_t count, uint32_t cda) {
  at[0] = cmd;
  at[1] = flags;
  store_be<uint16_t>(at + 2, count);
  store_be<uint32_t>(at + 4, cda);
}

// Runs the channel program at `cpa` on the subchannel as START SUBCHANNEL would, to its end: a
// deferred program is resumed as soon as its device's I/O is done.
bool run_program(Subchannel& sch, uint32_t cpa, bool format1, EngineError& error) {
  // A start needs an enabled subchannel, and no guest has enabled this one yet. The old status is
  // wiped as well, so that the checks at the end see only what this program leaves.
  sch.schib.pmcw.flags |= kPmcwEnabled;
  Scsw& scsw = sch.schib.scsw;
  scsw = {};
  sch.orb = Orb{.ctrl0 = static_cast<uint16_t>(format1 ? kOrbFormat1 : 0), .lpm = 0x80, .cpa = cpa};
  sch.channel_prog = cpa;
  sch.ccw_deferred = false;
  scsw.ctrl = kStartFunction | kStartPending;
  trace("ipl_program", fmt::format("sch {:04x} cpa {:08x} format {}", sch.schid(), cpa,
                                   format1 ? 1 : 0));
  sch.do_subchannel_work();
  // One resume may run into another deferred command, hence the loop. It also ends if the device
  // has gone or cannot finish its request.
  for (unsigned resumes = 0; sch.ccw_deferred; ++resumes) {
    if (resumes == kMostResumes || sch.device == nullptr || !sch.device->finish_deferred(sch)) {
      return error.set("the channel program at {:08x} did not complete", cpa);
    }
  }
  // The device and channel status mean nothing until status is pending, so this is tested first.
  if ((scsw.ctrl & kStatusPending) == 0) {
    return error.set("the channel program at {:08x} ended without status", cpa);
  }
  const uint32_t last_ccw = sch.channel_prog;
  // Tested ahead of the other status because only a unit check comes with sense bytes, which say
  // more about the cause.
  if ((scsw.dstat & kUnitCheck) != 0) {
    return error.set("unit check at CCW {:08x}, sense {:02x}{:02x}", last_ccw, sch.sense_data[0],
                     sch.sense_data[1]);
  }
  if (scsw.cstat != 0) {
    return error.set("channel status {:02x} at CCW {:08x}", scsw.cstat, last_ccw);
  }
  // Both ending bits are required; channel end alone means that the device has not finished.
  if ((scsw.dstat & (kChannelEnd | kDeviceEnd)) != (kChannelEnd | kDeviceEnd)) {
    return error.set("device status {:02x} at CCW {:08x}", scsw.dstat, last_ccw);
  }
  return true;
}

bool load_eckd(ChannelSubsystem& css, Subchannel& sch, EngineError& error) {
  // The record read overwrites this CCW at 0 with the disk's PSW. Command chaining then goes on at
  // 8, where the record has just placed its own CCWs. Length suppression keeps a record of another
  // size from breaking the chain.
  put_ccw0(css.memory().data(), kCmdRead, kChainCommand | kSuppressLength, kReadIplCount, 0);
  return run_program(sch, 0, false, error) || error.prepend("READ IPL");
}

bool load_fba(ChannelSubsystem& css, Subchannel& sch, EngineError& error) {
  uint8_t* storage = css.memory().data();
  uint8_t* ccws = storage + kFirmwareCcws;
  put_ccw1(ccws, kCmdFbaDefineExtent, kChainCommand, 16, kFirmwareExtent);
  put_ccw1(ccws + 8, kCmdFbaLocate, kChainCommand, 8, kFirmwareLocate);
  // Carries no chaining flag, so the program ends here and the block's own CCWs do not run yet.
  put_ccw1(ccws + 16, kCmdFbaRead, 0, kFbaBlockSize, 0);
  // The extent is block 0 alone, at the start of the volume.
  uint8_t* extent = storage + kFirmwareExtent;
  std::fill_n(extent, 16, 0);
  // Block size 512; the zeros left around it make the first and the last block of the extent block
  // 0.
  store_be<uint16_t>(extent + 2, kFbaBlockSize);
  uint8_t* locate = storage + kFirmwareLocate;
  std::fill_n(locate, 8, 0);
  locate[0] = kLocateRead;
  // One block; the block number after it stays 0.
  store_be<uint16_t>(locate + 2, 1);
  const bool read = run_program(sch, kFirmwareCcws, true, error);
  // Done before the result is looked at, so a failed read leaves none of these CCWs behind either.
  std::fill(storage + kFirmwareCcws, storage + kFirmwareEnd, 0);
  if (!read) return error.prepend("reading block 0");
  // A blank disk reads without error, and its zeros would otherwise be run as CCWs and fail with a
  // less helpful message.
  if (std::all_of(storage, storage + kReadIplCount, [](uint8_t b) { return b == 0; })) {
    return error.set("block 0 holds no IPL record");
  }
  // Unlike on ECKD, these CCWs are not chained to the read; they start as a new format-0 program
  // at 8.
  return run_program(sch, 8, false, error) || error.prepend("the CCWs of block 0");
}

}  // namespace

std::optional<InitialPsw> psw_from_short(uint64_t short_psw) {
  if ((short_psw & kShortPswBit) == 0) return std::nullopt;
  // Bit 12 only marks the short form and is removed. For example, 0x0008000080010000 gives mask
  // 0x0000000080000000 and address 0x10000, in 31-bit mode.
  const uint64_t mask = short_psw & kShortMask & ~kShortPswBit;
  const uint64_t address = short_psw & 0x7FFFFFFF;
  const bool extended = (mask & kExtendedAddressing) != 0;
  const bool basic = (mask & kBasicAddressing) != 0;
  // 64-bit addressing has no short form; 24-bit addressing has no address above 16 MiB.
  if (extended || (!basic && address > 0xFFFFFF)) return std::nullopt;
  return InitialPsw{.mask = mask, .address = address};
}

std::optional<InitialPsw> load_from_device(ChannelSubsystem& css, Subchannel& sch,
                                           EngineError& error, unsigned boot_entry) {
  GuestMemory& memory = css.memory();
  const uint16_t type = sch.id.dev_type;
  // A virtio disk is known by its class, the others by their device type.
  auto* const virtio_disk = dynamic_cast<VirtioBlkCcw*>(sch.device);
  if (virtio_disk == nullptr && type != kFbaDeviceType && type != kEckdDeviceType) {
    error.set("device {:x}.{:x}.{:04x} of type {:04x} cannot be loaded from", sch.cssid(),
              sch.ssid(), sch.devno(), type);
    return std::nullopt;
  }
  // Checked once here for all paths, because load_eckd and load_fba write to low storage through
  // raw pointers.
  if (!memory.contains(0, kFirmwareEnd)) {
    error.set("storage is too small to load into");
    return std::nullopt;
  }
  // The virtio disk is read through its drive, as the firmware reads it through its queue.
  const bool loaded =
      virtio_disk != nullptr
          ? virtio_disk->drive() != nullptr &&
                load_virtio_disk(*virtio_disk->drive(), memory, boot_entry, error)
          : type == kFbaDeviceType ? load_fba(css, sch, error)
                                   : load_eckd(css, sch, error);
  // The subchannel is left as a reset leaves it, with no status or interruption for the guest.
  css.reset_subchannel(sch);
  // The reset above comes first on purpose, so that a failed load also leaves the subchannel
  // clean.
  if (!loaded) {
    error.prepend(fmt::format("device {:x}.{:x}.{:04x}", sch.cssid(), sch.ssid(), sch.devno()));
    return std::nullopt;
  }
  uint8_t* storage = memory.data();
  const uint64_t short_psw = load_be<uint64_t>(storage);
  const std::optional<InitialPsw> psw = psw_from_short(short_psw);
  if (!psw) {
    error.set("device {:x}.{:x}.{:04x}: the IPL PSW {:016x} is not valid", sch.cssid(), sch.ssid(),
              sch.devno(), short_psw);
    return std::nullopt;
  }
  // Stored only now, because the program just loaded may have covered 184 to 191.
  store_be<uint32_t>(storage + kIplSubsystemIdAt, sch.sch_id_word());
  store_be<uint32_t>(storage + kIplParameterAt, 0);
  trace("ipl_loaded", fmt::format("devno {:04x} psw {:016x} {:016x}", sch.devno(), psw->mask,
                                  psw->address));
  return psw;
}

std::optional<InitialPsw> load_from_iplb(ChannelSubsystem& css, const IplParameterBlock& block,
                                         EngineError& error) {
  if (block[12] != kIplbTypeCcw) {
    error.set("the IPL parameter block is of type {}, which this engine cannot load from",
              block[12]);
    return std::nullopt;
  }
  const uint8_t ssid = block[109] & 3;
  const uint16_t devno = load_be<uint16_t>(&block[110]);
  Subchannel* sch = css.find_devno(ssid, devno);
  // A subchannel can be found that has no device behind it, which is as useless for loading as
  // none.
  if (sch == nullptr || sch->device == nullptr) {
    error.set("there is no device {:x}.{:x}.{:04x} to load from", kVirtualCssid, ssid, devno);
    return std::nullopt;
  }
  // The boot entry comes from the eight load parameter bytes at 16; only the virtio path uses it.
  return load_from_device(css, *sch, error, boot_entry(std::span(block).subspan(16, 8)));
}

}  // namespace tormel::engine::s390x
