/*
 * Records each channel request as text and replies with the preset `answer`, so that a test can
 * check what the processor asked and choose the condition code it gets. The request methods all go
 * through `note`, which overwrites `request`, so only the latest call can be read back.
 * Interruptions take a separate path: a test fills `queue`, and both interruption methods search
 * it with `first_enabled`.
 */
#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/platform/big_lock.h"
#include "engine/target/s370x/channel_ops.h"
#include "engine/target/s370x/interruptions.h"

namespace tormel::engine::s370x {

// Gives one fixed answer, notes what it was asked, and presents the interruptions of `queue`.
class StubChannel final : public S370ChannelOps {
 public:
  static constexpr uint32_t kId = 0x20000000;

  IoResult start_io(uint16_t device, uint32_t caw, bool fast_release) override {
    return note(fmt::format("start {:x} {:08x} {}", device, caw, fast_release));
  }
  IoResult test_io(uint16_t device, bool clear) override {
    return note(fmt::format("test {:x} {}", device, clear));
  }
  IoResult halt_io(uint16_t device, bool halt_device) override {
    return note(fmt::format("halt {:x} {}", device, halt_device));
  }
  unsigned test_channel(uint8_t channel) override {
    return note(fmt::format("channel {:x}", channel)).condition_code;
  }
  unsigned store_id(uint8_t channel, uint32_t& id) override {
    id = kId;
    return note(fmt::format("id {:x}", channel)).condition_code;
  }

  bool interrupt_pending(const CpuState& env) override { return first_enabled(env) != queue.end(); }
  std::optional<IoInterruption> take_interrupt(const CpuState& env) override {
    const auto found = first_enabled(env);
    if (found == queue.end()) return std::nullopt;
    // Copied out first, because erasing the entry invalidates `found`.
    const IoInterruption interruption = *found;
    queue.erase(found);
    return interruption;
  }

  IoResult answer;
  std::string request;
  std::vector<IoInterruption> queue;

 private:
  IoResult note(const std::string& text) {
    // A call made without the lock replaces the text, so a test that compares `request` fails.
    request = big_lock_held() ? text : "a call without the big lock";
    return answer;
  }

  std::vector<IoInterruption>::iterator first_enabled(const CpuState& env) {
    return std::ranges::find_if(queue, [&env](const IoInterruption& entry) {
      // The channel number is the high byte of the address: device 0x190 is on channel 1.
      return s370_channel_enabled(env, entry.device_address >> 8);
    });
  }
};

}  // namespace tormel::engine::s370x
