#include "engine/hw/s370x/tormel_s370x.h"

#include <cstdlib>

#include "engine/platform/backends.h"
#include "engine/platform/chardev.h"
#include "engine/platform/idle_cpu.h"
#include "engine/platform/placeholder.h"

namespace tormel::engine {
namespace {

constexpr uint64_t kLargestStorage = 16 << 20;

std::optional<uint16_t> parse_device_address(const std::string& text) {
  char* end = nullptr;
  const unsigned long address = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end != '\0' || address > 0xFFF) return std::nullopt;
  return address;
}

void device(ObjectClass& klass) {
  PlaceholderDevice::hold<uint16_t>(klass, {"devaddr"});
  PlaceholderDevice::hold<Link<Chardev>>(klass, {"chardev"});
  PlaceholderDevice::hold<Link<BlockBackend>>(klass, {"drive"});
  PlaceholderDevice::hold<std::string>(klass, {"eof", "model"});
}

constexpr TypeInfo kDevices[] = {
    PlaceholderDevice::type_named("s370-3215", device),
    PlaceholderDevice::type_named("s370-3270", device),
    PlaceholderDevice::type_named("s370-dasd", device),
    PlaceholderDevice::type_named("s370-printer", device),
    PlaceholderDevice::type_named("s370-punch", device),
    PlaceholderDevice::type_named("s370-reader", device),
    PlaceholderDevice::type_named("s370-tape", device),
};

}  // namespace

const TypeInfo TormelS370xMachine::kType{.name = "tormel-s370x-machine",
                                         .parent = &Machine::kType,
                                         .class_init = &class_init,
                                         .instance_init = &instance_of<TormelS370xMachine>};

void TormelS370xMachine::class_init(ObjectClass& klass) {
  using Self = TormelS370xMachine;
  klass.description = "TORMEL System/370 machine";
  klass.add_field("ipl-record", &Self::ipl_record_,
                  "file whose first 24 bytes are read into location zero at IPL");
  klass.add_field("ipl-device", &Self::ipl_device_, &Self::set_ipl_device,
                  "device to IPL from: channel and unit in hex, as 390");
  klass.add_field("s370-ext", &Self::s370_ext_,
                  "admit the ESA/390 and z/Architecture instructions of the S/370 instruction "
                  "extension facility, which software built for it - some MVS 3.8j distributions "
                  "among it - uses (on by default; s370-ext=off is System/370 as GA22-7000 has it "
                  "and nothing more)");
}

TormelS370xMachine::TormelS370xMachine()
    : Machine(kType, {.max_cpus = 1, .default_ram_size = kLargestStorage}) {}

bool TormelS370xMachine::set_ipl_device(std::string text, Error& error) {
  if (!parse_device_address(text)) return error.set("ipl-device is a channel and unit, 000-fff");
  ipl_device_ = std::move(text);
  return true;
}

bool TormelS370xMachine::realize(Error& error) {
  if (config().accelerator != Accelerator::kTcg) {
    return error.set(
        "the System/370 machine runs under TCG: a z/Architecture host cannot execute System/370 "
        "in hardware");
  }
  if (config().ram_size > kLargestStorage) {
    return error.set("System/370 addresses 16 MB of real storage at most");
  }
  return create_ram(error) && add_cpu(std::make_unique<IdleCpu>(), error);
}

void tormel_s370x_register_types(TypeRegistry& registry) {
  registry.add(TormelS370xMachine::kType);
  for (const TypeInfo& type : kDevices) registry.add(type);
}

}  // namespace tormel::engine
