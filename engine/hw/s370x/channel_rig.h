#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/hw/s370x/s370_channel.h"
#include "engine/platform/big_lock.h"
#include "engine/platform/machine.h"
#include "engine/platform/test_support.h"
#include "engine/target/s370x/testing/test_machine.h"

namespace tormel::engine::s370x {

// The machine of the rig's devices: its channel and nothing else.
class RigMachine final : public Machine, public S370ChannelMachine {
 public:
  static constexpr TypeInfo kType{.name = "s370-rig-machine", .parent = &Machine::kType};

  explicit RigMachine(S370Channel& channel)
      : Machine(kType, {.max_cpus = 1, .default_ram_size = 0}), channel_(channel) {}

  bool runs_guest_code() const override { return false; }
  S370Channel* channel() override { return &channel_; }

 private:
  S370Channel& channel_;
};

// The fixture of the channel's and the devices' tests: a real channel on real storage and keys,
// driven as the I/O instructions drive it. CCWs and CSWs are written in hexadecimal.
class ChannelRig : public ::testing::Test {
 public:
  // Makes the device part of the rig's machine, as the engine does before it sets its properties.
  void plug(S370Device& device) {
    objects.add(device);
    device.set_machine(board);
  }

  // Plugs the device in, sets its properties and realizes it. Returns the first error, or "".
  std::string configure(S370Device& device, Properties properties) {
    plug(device);
    return engine::configure(device, properties);
  }

 protected:
  static constexpr uint16_t kAddress = 0x00C;
  static constexpr uint32_t kProgram = 0x1000;
  static constexpr uint32_t kData = 0x2000;

  // Puts the device at kAddress, with `line` as its character device.
  void attach(S370Device& device) {
    ASSERT_EQ(configure(device, {{"devaddr", "0x00c"}, {"chardev", "line"}}), "");
  }

  static std::string shown(uint64_t csw) {
    return fmt::format("{:08X} {:04X} {:04X}", csw >> 32, csw >> 16 & 0xFFFF, csw & 0xFFFF);
  }

  // The device's next CSW as TEST I/O gives it, or else "busy" or "idle".
  std::string next_csw(uint16_t address = kAddress) {
    const IoResult result = channel.test_io(address, false);
    if (result.csw) return shown(*result.csw);
    return result.condition_code == 2 ? "busy" : "idle";
  }

  // The same, cut down to its unit and channel status.
  std::string next_status() {
    const std::string csw = next_csw();
    return csw.size() > 4 ? csw.substr(9, 4) : csw;
  }

  void start(std::string_view ccws, uint8_t key = 0) {
    machine.write_hex(kProgram, ccws);
    EXPECT_EQ(channel.start_io(kAddress, uint32_t{key} << 28 | kProgram, false), IoResult{});
  }

  // Runs one CCW on kData and returns its status.
  std::string run(uint8_t command, uint16_t count = 1, uint8_t flags = 0) {
    start(fmt::format("{:02X}{:06X} {:02X}00 {:04X}", command, kData, flags, count));
    return next_status();
  }

  std::string run_write(uint8_t command, std::span<const uint8_t> data) {
    machine.write(kData, data);
    return run(command, data.size());
  }

  std::string data(uint32_t length) const { return machine.hex(kData, length); }

  std::string sense() {
    EXPECT_EQ(run(0x04), "0C00");
    return data(1);
  }

  const BigLockGuard guard;
  TestMachine machine;
  S370Channel channel{machine.env};
  RigMachine board{channel};
  ObjectContainer objects;
  FakeChardev line{objects, "line"};
};

}  // namespace tormel::engine::s370x
