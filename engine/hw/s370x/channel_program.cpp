#include "engine/hw/s370x/channel_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "engine/hw/s370x/s370_channel.h"
#include "engine/platform/byte_order.h"
#include "engine/platform/trace.h"
#include "engine/target/s370x/storage_keys.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint32_t kCcwSize = 8;
constexpr uint32_t kIdawSize = 4;
constexpr uint32_t kIdawBlockSize = 2048;

// How a program ends when the channel, not the device, ends it.
constexpr int kChannelEndAlone = kChannelEnd | kExactStatus;

// The first 16 bytes from the address, as four words.
std::string dump_data(std::span<const uint8_t> storage, uint32_t address) {
  std::array<uint8_t, 16> bytes{};
  const auto present = storage.subspan(std::min<size_t>(address, storage.size()));
  std::copy_n(present.begin(), std::min(present.size(), bytes.size()), bytes.begin());
  const auto word = [&](size_t index) { return load_be<uint32_t>(&bytes[index * 4]); };
  return fmt::format("{:08x} {:08x} {:08x} {:08x}", word(0), word(1), word(2), word(3));
}

}  // namespace

bool S370ChannelProgram::fail(uint8_t channel_status) {
  channel_status_ |= channel_status;
  return false;
}

// Null when the range is not all in storage.
const uint8_t* S370ChannelProgram::locate(uint32_t address, uint32_t length) const {
  const std::span<uint8_t> storage = channel_.env().storage;
  return uint64_t{address} + length <= storage.size() ? storage.data() + address : nullptr;
}

bool S370ChannelProgram::fetch_ccw(uint32_t address) {
  const uint8_t* bytes = locate(address, kCcwSize);
  if (address % kCcwSize != 0 || bytes == nullptr) return fail(kProgramCheck);
  ccw_ = {.command = bytes[0],
          .data_address = load_be<uint32_t>(bytes) & kAddressMask24,
          .flags = bytes[4],
          .count = load_be<uint16_t>(bytes + 6)};
  ccw_address_ = address;
  done_ = 0;
  return true;
}

bool S370ChannelProgram::go_to(uint32_t ccw_address) {
  if (!fetch_ccw(ccw_address)) return false;
  if (ccw_.is_tic()) {
    if (!fetch_ccw(ccw_.data_address)) return false;
    if (ccw_.is_tic()) return fail(kProgramCheck);
  }
  if (ccw_.has(Ccw::kPci)) {
    channel_.queue_interrupt(device_, {.key = key_,
                                       .ccw_address = ccw_address_ + kCcwSize,
                                       .channel_status = kProgramControlledInterruption});
  }
  return true;
}

int S370ChannelProgram::execute_ccw() {
  data_moved_ = false;
  if (!ccw_.is_valid()) {
    fail(kProgramCheck);
    return kChannelEndAlone;
  }
  first_data_address_ = ccw_.data_address;
  log_mask(
      LogItem::kInterrupt, "s370 {:03x}: ccw {:06x} cmd {:02x} flags {:02x} data {:06x} count {}\n",
      device_.devaddr(), ccw_address_, ccw_.command, ccw_.flags, ccw_.data_address, ccw_.count);
  return device_.exec(ccw_.command, *this);
}

// `result` is the device's answer to the current CCW.
std::optional<Csw> S370ChannelProgram::chain(int result, uint32_t ccws_run) {
  for (; result != kPending; result = execute_ccw()) {
    settle_length(result);
    if (!chains_command(result)) return ending_csw(result);
    const uint32_t step = (result & kStatusModifier) != 0 ? 2 * kCcwSize : kCcwSize;
    if (!go_to(ccw_address_ + step)) return ending_csw(result);
    if (++ccws_run > kCcwLimit) {
      fail(kProgramCheck);
      return ending_csw(kChannelEndAlone);
    }
  }
  return std::nullopt;
}

void S370ChannelProgram::settle_length(int result) {
  if (done_ != ccw_.count) channel_status_ |= kIncorrectLength;
  if (!data_moved_ || ccw_.has(Ccw::kSuppressLength)) channel_status_ &= ~kIncorrectLength;
  if (data_moved_ && log_enabled(LogItem::kInterrupt)) {
    log_mask(LogItem::kInterrupt, "s370 {:03x}:   -> us {:02x} cs {:02x} done {} data {}\n",
             device_.devaddr(), static_cast<uint8_t>(result), channel_status_, done_,
             dump_data(channel_.env().storage, first_data_address_));
  }
}

bool S370ChannelProgram::chains_command(int result) const {
  return (result & (kUnitCheck | kUnitException)) == 0 && channel_status_ == 0 &&
         ccw_.has(Ccw::kChainCommand) && !ccw_.has(Ccw::kChainData);
}

Csw S370ChannelProgram::ending_csw(int result) const {
  if ((result & kExactStatus) == 0) result |= kChannelEnd;
  return {.key = key_,
          .ccw_address = (ccw_address_ + kCcwSize) & kAddressMask24,
          .unit_status = static_cast<uint8_t>(result),
          .channel_status = channel_status_,
          .residual = static_cast<uint16_t>(ccw_.count - done_)};
}

Csw S370ChannelProgram::halted_csw() const {
  Csw csw = ending_csw(kDeviceEnd);
  csw.channel_status = 0;
  return csw;
}

// Calls `copy(storage, offset in the device's record, length)` for each piece that is not skipped.
template <typename Copy>
size_t S370ChannelProgram::transfer(size_t length, Access access, Copy copy) {
  data_moved_ = true;
  size_t moved = 0;
  while (moved < length && (done_ < ccw_.count || chain_data())) {
    std::optional<Extent> piece = next_extent();
    if (!piece) break;
    piece->length = std::min<size_t>(piece->length, length - moved);
    if (access == Access::kLoad || !ccw_.has(Ccw::kSkip)) {
      uint8_t* storage = claim_storage(*piece, access);
      if (storage == nullptr) break;
      copy(storage, moved, piece->length);
      s370_key_mark_range(channel_.env(), piece->address, piece->length, access);
    }
    done_ += piece->length;
    moved += piece->length;
  }
  return moved;
}

size_t S370ChannelProgram::write_storage(std::span<const uint8_t> record) {
  const size_t stored =
      transfer(record.size(), Access::kStore, [&](uint8_t* storage, size_t offset, size_t length) {
        std::copy_n(record.begin() + offset, length, storage);
      });
  if (stored < record.size()) fail(kIncorrectLength);
  return stored;
}

size_t S370ChannelProgram::read_up_to(std::span<uint8_t> buffer) {
  return transfer(buffer.size(), Access::kLoad,
                  [&](uint8_t* storage, size_t offset, size_t length) {
                    std::copy_n(storage, length, buffer.begin() + offset);
                  });
}

size_t S370ChannelProgram::read_storage(std::span<uint8_t> record) {
  const size_t fetched = read_up_to(record);
  std::ranges::fill(record.subspan(fetched), 0);
  if (fetched < record.size()) fail(kIncorrectLength);
  return fetched;
}

bool S370ChannelProgram::chain_data() {
  if (!ccw_.has(Ccw::kChainData) || !go_to(ccw_address_ + kCcwSize)) return false;
  return ccw_.count != 0 || fail(kProgramCheck);
}

// Where the current CCW's next bytes lie, and how many of them in a row.
std::optional<S370ChannelProgram::Extent> S370ChannelProgram::next_extent() {
  const uint32_t remaining = ccw_.count - done_;
  if (!ccw_.has(Ccw::kIndirectData)) {
    return Extent{(ccw_.data_address + done_) & kAddressMask24, remaining};
  }
  std::optional<Extent> extent = next_indirect_extent();
  if (extent) {
    extent->length = std::min(extent->length, remaining);
  } else {
    fail(kProgramCheck);
  }
  return extent;
}

// The first IDAW reaches to the next 2 KB boundary; each later one names a whole block.
std::optional<S370ChannelProgram::Extent> S370ChannelProgram::next_indirect_extent() {
  const auto idaw = [&](uint32_t index) -> std::optional<uint32_t> {
    const uint8_t* bytes = locate(ccw_.data_address + index * kIdawSize, kIdawSize);
    if (bytes == nullptr) return std::nullopt;
    return load_be<uint32_t>(bytes) & kAddressMask24;
  };
  const std::optional<uint32_t> first = idaw(0);
  if (ccw_.data_address % kIdawSize != 0 || !first) return std::nullopt;

  const uint32_t position = *first % kIdawBlockSize + done_;
  const uint32_t offset = position % kIdawBlockSize;
  if (position < kIdawBlockSize) return Extent{*first + done_, kIdawBlockSize - offset};
  const std::optional<uint32_t> block = idaw(position / kIdawBlockSize);
  if (!block || *block % kIdawBlockSize != 0) return std::nullopt;
  return Extent{*block + offset, kIdawBlockSize - offset};
}

// Null, with the channel status set, when the program may not touch the extent.
uint8_t* S370ChannelProgram::claim_storage(Extent extent, Access access) {
  CpuState& env = channel_.env();
  if (locate(extent.address, extent.length) == nullptr) {
    fail(kProgramCheck);
    return nullptr;
  }
  if (s370_key_check_range(env, extent.address, extent.length, access, key_) !=
      ProgramCode::kNone) {
    fail(kProtectionCheck);
    return nullptr;
  }
  return env.storage.data() + extent.address;
}

}  // namespace tormel::engine::s370x
