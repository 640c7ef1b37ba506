#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "engine/hw/s370x/channel_status.h"
#include "engine/target/s370x/channel_ops.h"

namespace tormel::engine::s370x {

// The pending I/O interruptions, oldest first. It has a lock of its own because the processor polls
// it without the big lock.
//
// Nothing can make it grow without limit: a device has one ending status at most, since it starts
// no program while anything of its own is queued; PCIs and unsolicited status coalesce.
class InterruptionQueue {
 public:
  // From this length on, a PCI replaces the device's previous one.
  static constexpr size_t kCoalescingLength = 4096;

  void push(uint16_t device_address, const Csw& csw);
  // Does nothing when the same status is already waiting for that device.
  void push_unsolicited(uint16_t device_address, uint8_t unit_status);

  // These two see only the channels that the processor has enabled.
  bool any_enabled(const CpuState& env);
  std::optional<IoInterruption> take_enabled(const CpuState& env);

  // The oldest CSW of the device, whatever the masks.
  std::optional<uint64_t> take_for_device(uint16_t device_address);

  void clear();

 private:
  struct Entry {
    uint16_t device_address;
    Csw csw;

    bool operator==(const Entry&) const = default;
    bool enabled(const CpuState& env) const;
  };

  template <typename Predicate>
  std::optional<IoInterruption> take_first(Predicate wanted);

  std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace tormel::engine::s370x
