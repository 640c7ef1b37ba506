#pragma once

#include <cstdint>
#include <optional>

namespace tormel::engine::s370x {

struct CpuState;

// What an I/O instruction gets from the channel. A CSW, when there is one, goes to location 64.
struct IoResult {
  unsigned condition_code = 0;
  std::optional<uint64_t> csw;

  bool operator==(const IoResult&) const = default;
};

struct IoInterruption {
  uint16_t device_address = 0;
  uint64_t csw = 0;

  bool operator==(const IoInterruption&) const = default;
};

// All that the processor knows of the channel. The processor calls every operation with the big
// lock held, except interrupt_pending, which it may also call without.
class S370ChannelOps {
 public:
  virtual IoResult start_io(uint16_t device_address, uint32_t caw, bool fast_release) = 0;
  virtual IoResult test_io(uint16_t device_address, bool clear) = 0;
  virtual IoResult halt_io(uint16_t device_address, bool halt_device) = 0;

  // Both return the condition code; `id` is set when that is 0.
  virtual unsigned test_channel(uint8_t channel) = 0;
  virtual unsigned store_id(uint8_t channel, uint32_t& id) = 0;

  // Both consider only interruptions of channels for which s370_channel_enabled is true.
  virtual bool interrupt_pending(const CpuState& env) = 0;
  virtual std::optional<IoInterruption> take_interrupt(const CpuState& env) = 0;

 protected:
  ~S370ChannelOps() = default;
};

}  // namespace tormel::engine::s370x
