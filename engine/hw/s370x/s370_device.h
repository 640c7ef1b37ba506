#pragma once

#include <cstdint>
#include <memory>

#include "engine/hw/s370x/channel_program.h"
#include "engine/platform/device.h"

namespace tormel::engine::s370x {

// A device on the channel, attached from `realize` to its destruction. Everything here runs under
// the big lock: on the processor's thread for an I/O instruction, else in the main loop.
class S370Device : public Device {
 public:
  static const TypeInfo kType;

  using Device::Device;
  ~S370Device() override;

  bool realize(EngineError& error) override;
  // Drops a pending operation without any status.
  void reset() override;

  // Runs one CCW, moving its data through `program`. Returns a unit status, possibly with
  // kExactStatus, or kPending.
  virtual int exec(uint8_t command, S370ChannelProgram& program) = 0;
  // Called before each channel program.
  virtual void start() {}
  // Called when CLEAR I/O ends a pending operation, and at reset.
  virtual void halt() {}

  uint16_t devaddr() const { return devaddr_; }

  // The program that waits for `complete`; the device is busy while there is one. The guest can
  // take it away at any time, so a device never keeps the pointer.
  S370ChannelProgram* active_program() const { return active_.get(); }

  // Finishes the pending operation, if there still is one, with a unit status, possibly with
  // kExactStatus; its program may chain on.
  void complete(int unit_status);
  // Presents status that no operation asked for, such as attention.
  void post_status(uint8_t unit_status);

 private:
  friend class S370Channel;

  static void class_init(ObjectClass& klass);

  uint16_t devaddr_ = 0xFFFF;
  S370Channel* channel_ = nullptr;
  std::unique_ptr<S370ChannelProgram> active_;
};

}  // namespace tormel::engine::s370x
