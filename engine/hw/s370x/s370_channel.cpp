/*
 * Carries out the channel instructions and the initial program load for the devices in a table
 * indexed by address. Starting a device runs its program at once: an ending status goes to the
 * interruption queue, while an unfinished program is parked in the device's active_ until a
 * resume, halt or clear takes it out. Status still queued for a device is handed over before a
 * start or test looks at the device, so a start can be refused by the outcome of the last one.
 */
#include "engine/hw/s370x/s370_channel.h"

#include <utility>

#include "engine/target/s370x/cpu.h"

namespace tormel::engine::s370x {
namespace {

// Condition codes.
constexpr unsigned kAvailable = 0;
constexpr unsigned kStatusToReport = 1;
constexpr unsigned kWorking = 2;
constexpr unsigned kNotOperational = 3;

constexpr uint8_t kLastChannel = 15;
constexpr uint32_t kByteMultiplexerId = 0x10000000;
constexpr uint32_t kBlockMultiplexerId = 0x20000000;

constexpr unsigned kCawKeyShift = 28;
constexpr uint32_t kCawReservedBits = 0x0F000000;

// Length suppression lets a record of another size than 24 bytes chain on to the CCWs it brought.
constexpr Ccw kIplCcw{
    .command = 0x02, .flags = Ccw::kChainCommand | Ccw::kSuppressLength, .count = 24};

}  // namespace

S370Channel::S370Channel(CpuState& env) : env_(env) { env_.channel = this; }

S370Channel::~S370Channel() { env_.channel = nullptr; }

bool S370Channel::attach(S370Device& device, EngineError& error) {
  const uint16_t address = device.devaddr();
  if (address > kLastDeviceAddress) return error.set("devaddr must be a channel and unit, 000-fff");
  if (devices_[address] != nullptr) return error.set("device {:03x} is already attached", address);
  devices_[address] = &device;
  return true;
}

S370Device* S370Channel::find(uint16_t device_address) const {
  return device_address <= kLastDeviceAddress ? devices_[device_address] : nullptr;
}

IoResult S370Channel::start_io(uint16_t device_address, uint32_t caw, bool) {
  S370Device* device = find(device_address);
  if (device == nullptr) return {kNotOperational};
  if (const auto csw = queue_.take_for_device(device_address)) return {kStatusToReport, csw};
  if (device->active_ != nullptr) return {kStatusToReport, Csw{.unit_status = kBusy}.word()};

  // For a CAW of 0x51001000 the key is 5 and the address 0x001000; the 1 between them is a
  // reserved bit and refuses the start.
  const auto key = static_cast<uint8_t>(caw >> kCawKeyShift);
  const uint32_t first_ccw = caw & kAddressMask24;
  auto program = std::make_unique<S370ChannelProgram>(*this, *device, key);
  // The device has not been started yet, so a bad CAW is reported in the result alone, with no
  // interruption to follow.
  if ((caw & kCawReservedBits) != 0 || !program->go_to(first_ccw)) {
    const Csw csw{.key = key, .ccw_address = first_ccw, .channel_status = kProgramCheck};
    return {kStatusToReport, csw.word()};
  }
  device->start();
  const std::optional<Csw> ending = program->run();
  conclude(*device, std::move(program), ending);
  return {kAvailable};
}

void S370Channel::resume(S370Device& device, int unit_status) {
  // A program must be pending here. Taking it out first leaves active_ null unless conclude parks
  // it again, so active_ is set just while a program waits.
  std::unique_ptr<S370ChannelProgram> program = std::move(device.active_);
  const std::optional<Csw> ending = program->resume(unit_status);
  conclude(device, std::move(program), ending);
}

void S370Channel::conclude(S370Device& device, std::unique_ptr<S370ChannelProgram> program,
                           const std::optional<Csw>& ending) {
  if (ending) {
    queue_interrupt(device, *ending);
  } else {
    device.active_ = std::move(program);
  }
}

Csw S370Channel::abandon_program(S370Device& device) {
  // active_ must be set. The CSW is made before the temporary that now owns the program is
  // destroyed.
  return std::exchange(device.active_, nullptr)->halted_csw();
}

IoResult S370Channel::test_io(uint16_t device_address, bool clear) {
  S370Device* device = find(device_address);
  if (device == nullptr) return {kNotOperational};
  if (const auto csw = queue_.take_for_device(device_address)) return {kStatusToReport, csw};
  if (device->active_ == nullptr) return {kAvailable};
  if (!clear) return {kWorking};
  const Csw csw = abandon_program(*device);
  device->halt();
  return {kStatusToReport, csw.word()};
}

IoResult S370Channel::halt_io(uint16_t device_address, bool) {
  S370Device* device = find(device_address);
  if (device == nullptr) return {kNotOperational};
  if (device->active_ == nullptr) return {kAvailable};
  // The CSW arrives later as an interruption, whereas a clearing test_io returns it at once and
  // also halts the device.
  queue_interrupt(*device, abandon_program(*device));
  return {kStatusToReport};
}

unsigned S370Channel::test_channel(uint8_t channel) {
  return channel <= kLastChannel ? kAvailable : kNotOperational;
}

unsigned S370Channel::store_id(uint8_t channel, uint32_t& id) {
  if (channel > kLastChannel) return kNotOperational;
  id = channel == 0 ? kByteMultiplexerId : kBlockMultiplexerId;
  return kAvailable;
}

void S370Channel::queue_interrupt(const S370Device& device, const Csw& csw) {
  // Queued before the processor is told, so that it finds the entry when it looks.
  queue_.push(device.devaddr(), csw);
  env_.cpu->interrupt(kCpuInterruptHard);
}

void S370Channel::queue_unsolicited(const S370Device& device, uint8_t unit_status) {
  queue_.push_unsolicited(device.devaddr(), unit_status);
  env_.cpu->interrupt(kCpuInterruptHard);
}

bool S370Channel::ipl(uint16_t device_address, EngineError& error) {
  S370Device* device = find(device_address);
  if (device == nullptr) return error.set("IPL device {:03x} is not there", device_address);
  // Interruptions from before the load must not reach the loaded system.
  reset();
  device->start();
  S370ChannelProgram program(*this, *device, 0);
  program.begin_with(kIplCcw);
  const std::optional<Csw> ending = program.run();
  device->active_.reset();
  if (!ending) return error.set("IPL from {:03x} did not complete", device_address);
  // A good ending is checked but not queued, so it causes no interruption.
  if ((ending->unit_status & (kUnitCheck | kUnitException)) != 0 || ending->channel_status != 0) {
    return error.set(
        "IPL from {:03x} ended with unit status {:02x}, channel status {:02x} at CCW {:06x}",
        device_address, ending->unit_status, ending->channel_status, ending->ccw_address);
  }
  return true;
}

}  // namespace tormel::engine::s370x
