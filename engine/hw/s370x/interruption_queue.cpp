/*
 * Keeps pending I/O status in order of arrival under one lock. Status enters through `push` or
 * `push_unsolicited` and leaves through `take_first`, which removes the oldest match by channel
 * mask or by device address. `any_enabled` only looks, so a later `take_enabled` may still find
 * nothing.
 */
#include "engine/hw/s370x/interruption_queue.h"

#include <algorithm>

#include "engine/target/s370x/interruptions.h"

namespace tormel::engine::s370x {
namespace {

bool is_pci_only(const Csw& csw) {
  return csw.unit_status == 0 && csw.channel_status == kProgramControlledInterruption;
}

}  // namespace

bool InterruptionQueue::Entry::enabled(const CpuState& env) const {
  // The high byte of the address is the channel: 0x00C is on channel 0.
  return s370_channel_enabled(env, device_address >> 8);
}

void InterruptionQueue::push(uint16_t device_address, const Csw& csw) {
  const std::lock_guard guard(mutex_);
  // An ending status is appended whatever the length, since replacing one would lose the end of a
  // program.
  if (entries_.size() >= kCoalescingLength && is_pci_only(csw)) {
    // Searches from the newest entry. The match is overwritten where it stands, so the new CSW
    // inherits its place in the queue.
    const auto previous = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& entry) {
      return entry.device_address == device_address && is_pci_only(entry.csw);
    });
    if (previous != entries_.rend()) {
      previous->csw = csw;
      return;
    }
  }
  entries_.push_back({device_address, csw});
}

void InterruptionQueue::push_unsolicited(uint16_t device_address, uint8_t unit_status) {
  const Entry entry{device_address, {.unit_status = unit_status}};
  const std::lock_guard guard(mutex_);
  if (std::ranges::find(entries_, entry) == entries_.end()) entries_.push_back(entry);
}

bool InterruptionQueue::any_enabled(const CpuState& env) {
  const std::lock_guard guard(mutex_);
  return std::ranges::any_of(entries_, [&](const Entry& entry) { return entry.enabled(env); });
}

template <typename Predicate>
std::optional<IoInterruption> InterruptionQueue::take_first(Predicate wanted) {
  const std::lock_guard guard(mutex_);
  const auto found = std::ranges::find_if(entries_, wanted);
  if (found == entries_.end()) return std::nullopt;
  // Copied before `erase`, which invalidates the iterator.
  const IoInterruption taken{found->device_address, found->csw.word()};
  entries_.erase(found);
  return taken;
}

std::optional<IoInterruption> InterruptionQueue::take_enabled(const CpuState& env) {
  return take_first([&](const Entry& entry) { return entry.enabled(env); });
}

std::optional<uint64_t> InterruptionQueue::take_for_device(uint16_t device_address) {
  const auto taken =
      take_first([&](const Entry& entry) { return entry.device_address == device_address; });
  if (!taken) return std::nullopt;
  return taken->csw;
}

void InterruptionQueue::clear() {
  const std::lock_guard guard(mutex_);
  entries_.clear();
}

}  // namespace tormel::engine::s370x
