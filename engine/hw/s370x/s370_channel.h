#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/hw/s370x/interruption_queue.h"
#include "engine/hw/s370x/s370_device.h"
#include "engine/target/s370x/channel_ops.h"

namespace tormel::engine::s370x {

// All sixteen channels of the machine. There is no channel thread and no timing: a program runs
// inside the call that starts or resumes it, until it ends or its device answers kPending.
// REQUIRES: the big lock, for everything but `interrupt_pending`.
class S370Channel final : public S370ChannelOps {
 public:
  static constexpr uint16_t kLastDeviceAddress = 0xFFF;

  // Attaches itself to the processor, whose storage and keys it uses. The processor must outlive
  // it, and it its devices.
  explicit S370Channel(CpuState& env);
  S370Channel(const S370Channel&) = delete;
  S370Channel& operator=(const S370Channel&) = delete;
  ~S370Channel();

  IoResult start_io(uint16_t device_address, uint32_t caw, bool fast_release) override;
  IoResult test_io(uint16_t device_address, bool clear) override;
  IoResult halt_io(uint16_t device_address, bool halt_device) override;
  unsigned test_channel(uint8_t channel) override;
  unsigned store_id(uint8_t channel, uint32_t& id) override;
  bool interrupt_pending(const CpuState& env) override { return queue_.any_enabled(env); }
  std::optional<IoInterruption> take_interrupt(const CpuState& env) override {
    return queue_.take_enabled(env);
  }

  // Discards every pending interruption.
  void reset() { queue_.clear(); }
  // Reads 24 bytes from the device into location 0 and chains to the CCWs among them.
  bool ipl(uint16_t device_address, EngineError& error);

  // For devices and their programs.
  CpuState& env() const { return env_; }
  bool attach(S370Device& device, EngineError& error);
  void detach(S370Device& device) { devices_[device.devaddr()] = nullptr; }
  void resume(S370Device& device, int unit_status);
  void queue_interrupt(const S370Device& device, const Csw& csw);
  void queue_unsolicited(const S370Device& device, uint8_t unit_status);

 private:
  S370Device* find(uint16_t device_address) const;
  void conclude(S370Device& device, std::unique_ptr<S370ChannelProgram> program,
                const std::optional<Csw>& ending);
  static Csw abandon_program(S370Device& device);

  CpuState& env_;
  std::array<S370Device*, kLastDeviceAddress + 1> devices_{};
  InterruptionQueue queue_;
};

// A machine whose devices sit on a System/370 channel: where they find it when they are realized.
class S370ChannelMachine {
 public:
  virtual ~S370ChannelMachine() = default;

  // Null until the machine is realized.
  virtual S370Channel* channel() = 0;
};

}  // namespace tormel::engine::s370x
