#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/hw/s370x/channel_status.h"

namespace tormel::engine::s370x {

class S370Channel;
class S370Device;
enum class Access : uint8_t;

// A format-0 channel command word.
struct Ccw {
  static constexpr uint8_t kChainData = 0x80;
  static constexpr uint8_t kChainCommand = 0x40;
  static constexpr uint8_t kSuppressLength = 0x20;
  static constexpr uint8_t kSkip = 0x10;
  static constexpr uint8_t kPci = 0x08;
  static constexpr uint8_t kIndirectData = 0x04;

  uint8_t command = 0;
  uint32_t data_address = 0;
  uint8_t flags = 0;
  uint16_t count = 0;

  bool has(uint8_t flag) const { return (flags & flag) != 0; }
  bool is_tic() const { return (command & 0x0F) == 0x08; }
  bool is_valid() const { return (command & 0x0F) != 0 && count != 0; }
};

// One channel program, from START I/O or IPL to its ending status. Used under the big lock.
class S370ChannelProgram {
 public:
  // A program that runs more CCWs than this in one go ends with a program check: it would hold the
  // big lock for ever.
  static constexpr uint32_t kCcwLimit = 1 << 20;

  S370ChannelProgram(S370Channel& channel, S370Device& device, uint8_t key)
      : channel_(channel), device_(device), key_(key) {}

  // For the device. The transfers follow data chaining and return the number of bytes moved.

  // Stores a whole record; storage that takes less means incorrect length.
  size_t write_storage(std::span<const uint8_t> record);
  // Fetches a record of a fixed length; a shortfall is zero-filled and means incorrect length.
  size_t read_storage(std::span<uint8_t> record);
  // Fetches as much as the program offers and the buffer holds.
  size_t read_up_to(std::span<uint8_t> buffer);
  uint16_t ccw_count() const { return ccw_.count; }

  // For the channel.

  // Makes the CCW at the address, or the one that a TIC there names, the current one. False after a
  // program check.
  bool go_to(uint32_t ccw_address);
  // Makes a CCW that is nowhere in storage the current one, as if it stood at address 0.
  void begin_with(const Ccw& implicit) { ccw_ = implicit; }

  // Both return the ending CSW, or nothing when the device has left a CCW pending.
  std::optional<Csw> run() { return chain(execute_ccw(), 1); }
  std::optional<Csw> resume(int unit_status) { return chain(unit_status, 0); }

  // The CSW of a program that is taken from its device.
  Csw halted_csw() const;

 private:
  struct Extent {
    uint32_t address;
    uint32_t length;
  };

  bool fetch_ccw(uint32_t address);
  int execute_ccw();
  std::optional<Csw> chain(int result, uint32_t ccws_run);
  void settle_length(int result);
  bool chains_command(int result) const;
  Csw ending_csw(int result) const;

  template <typename Copy>
  size_t transfer(size_t length, Access access, Copy copy);
  bool chain_data();
  std::optional<Extent> next_extent();
  std::optional<Extent> next_indirect_extent();
  uint8_t* claim_storage(Extent extent, Access access);
  const uint8_t* locate(uint32_t address, uint32_t length) const;
  bool fail(uint8_t channel_status);

  S370Channel& channel_;
  S370Device& device_;
  const uint8_t key_;
  uint32_t ccw_address_ = 0;
  Ccw ccw_;
  uint16_t done_ = 0;  // bytes of the current CCW's count
  bool data_moved_ = false;
  uint32_t first_data_address_ = 0;  // of the current command, for the log
  uint8_t channel_status_ = 0;
};

}  // namespace tormel::engine::s370x
