#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hw/s390x/css.h"
#include "engine/hw/s390x/tormel_ccw.h"
#include "engine/system/assembly.h"
#include "engine/system/command_line.h"

// The machine has no z/Architecture processor, so tests play its guest: they write guest storage,
// issue the I/O instructions, CHSC and SIGNAL ADAPTER, wait for I/O interruptions and read the IPL
// parameter block. In-process through `HarnessMachine`, and in the real program through the
// test-only accelerator "harness", which serves the same operations as lines over a unix socket.
namespace tormel::engine::s390x {

// REQUIRES: the big lock, on the thread that turns the main loop.
class GuestHarness {
 public:
  explicit GuestHarness(S390CcwMachine& machine);

  S390CcwMachine& machine() const { return machine_; }
  ChannelSubsystem& css() const { return css_; }

  bool memwrite(uint64_t address, std::span<const uint8_t> bytes);
  std::optional<std::vector<uint8_t>> memread(uint64_t address, uint64_t length) const;

  // Turns the main loop until an interruption of an enabled subclass is pending, then takes it.
  std::optional<IoInterruption> wait_io(int64_t timeout_ns, uint8_t isc_mask = 0xFF);
  // Turns the main loop until a service signal is pending, then takes it: its parameter.
  std::optional<uint32_t> wait_service_signal(int64_t timeout_ns);
  const std::optional<IplParameterBlock>& iplb() const { return machine_.iplb(); }

  // One line of the protocol and its reply line, without the newline. "wait-io" is the server's.
  std::string execute(std::string_view line);

 private:
  S390CcwMachine& machine_;
  ChannelSubsystem& css_;
};

// The machine that an argument vector describes (the words after the program's name), made by the
// program's own parser and realize path and reset as at start-up, with a harness on it.
class HarnessMachine {
 public:
  static std::unique_ptr<HarnessMachine> create(const std::vector<std::string>& arguments,
                                                EngineError& error);

  Assembly& assembly() { return assembly_; }
  S390CcwMachine& machine() { return static_cast<S390CcwMachine&>(assembly_.machine()); }
  GuestHarness& harness() { return *harness_; }
  // A system reset: the devices, then the machine.
  bool reset(EngineError& error);

 private:
  HarnessMachine() = default;

  Assembly assembly_;
  std::optional<GuestHarness> harness_;
};

// The accelerator's server on the running system.
std::unique_ptr<GuestDriver> start_guest_harness(System& system, const std::string& socket,
                                                 EngineError& error);

}  // namespace tormel::engine::s390x
