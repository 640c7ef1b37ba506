#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/hw/s390x/css.h"

// Queued Direct I/O, the adapter's side: the queues a guest establishes and activates on a data
// subchannel, SIGNAL ADAPTER for output, the walk of primed output buffers, the delivery of
// inbound units into input buffers and program-controlled interruptions. The queue structures
// live in guest storage; nothing but their addresses and one cursor per queue is kept.
// REQUIRES: the big lock, for everything.
namespace tormel::engine::s390x {

class QdioQueues : public QdioAdapter {
 public:
  enum class State : uint32_t { kInactive = 0, kEstablished = 1, kActive = 2, kError = 3 };
  static constexpr unsigned kMaxQueues = 4;
  static constexpr unsigned kBuffers = 128;

  struct Queue {
    uint64_t sla = 0;
    uint64_t slsba = 0;
    uint64_t sliba = 0;
    uint8_t cursor = 0;
  };

  // Given each non-empty primed output buffer's pieces; they are valid only during the call.
  using Output = std::function<void(std::span<const std::span<const uint8_t>> pieces)>;

  void reset() override;
  unsigned signal(Subchannel& sch, uint64_t& gr0, uint64_t gr2, uint64_t gr3) override;
  void store_ssqd(const Subchannel& sch, uint8_t* descriptor) const override;

  // ESTABLISH QUEUES and ACTIVATE QUEUES, as CCW callbacks.
  int establish(Subchannel& sch, const Ccw1& ccw);
  int activate(Subchannel& sch, const Ccw1& ccw);
  // The two command-information words of the queue commands, at entries `first` and `first` + 1.
  static void fill_ciws(SenseId& id, size_t first);

  // The output queues signalled since the last call; clears them.
  uint32_t take_pending();
  // Services primed output buffers of the queues in `mask`; true when work may remain.
  bool process_output(Subchannel& sch, uint32_t mask, unsigned budget);
  void rearm(Subchannel& sch, uint32_t mask);
  // Delivers one inbound unit into input queue `q`; false when it could not be.
  bool receive(Subchannel& sch, unsigned q, std::span<const uint8_t> unit);
  void raise_pci(Subchannel& sch);

  State state() const { return state_; }
  uint8_t input_queues() const { return iqd_; }
  uint8_t output_queues() const { return oqd_; }
  uint64_t pci_count() const { return pci_count_; }

  Output output;

 private:
  bool set_state(const Subchannel& sch, State next);
  unsigned process_queue(Subchannel& sch, Queue& queue, unsigned share);
  int refuse(Subchannel& sch, unsigned reason);
  GuestMemory& memory(const Subchannel& sch) const { return sch.css().memory(); }

  State state_ = State::kInactive;
  uint8_t iqd_ = 0;
  uint8_t oqd_ = 0;
  std::array<Queue, 2 * kMaxQueues> queues_{};
  uint64_t qiba_ = 0;
  uint32_t siga_pending_ = 0;
  bool siga_scheduled_ = false;
  uint64_t pci_count_ = 0;
};

}  // namespace tormel::engine::s390x
