/*
 * Builds the System/370 machine from one processor, its storage and storage keys, and the channel
 * that devices attach to. `realize` makes these parts and has to succeed before `reset`, which
 * clears processor and channel and then performs the IPL. The IPL fills low storage from a device
 * or a file, and the PSW at location zero starts the program. Without a loaded program the
 * processor is left in the wait state.
 */
#include "engine/hw/s370x/tormel_s370x.h"

#include <cstdlib>

#include "engine/hw/s370x/s370_3215.h"
#include "engine/hw/s370x/s370_3270.h"
#include "engine/hw/s370x/s370_cardrdr.h"
#include "engine/hw/s370x/s370_dasd.h"
#include "engine/hw/s370x/s370_printer.h"
#include "engine/hw/s370x/s370_tape.h"
#include "engine/platform/byte_order.h"
#include "engine/target/s370x/cpu.h"
#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/storage_keys.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint64_t kLargestStorage = 16 << 20;
// A PSW of 8 bytes and two CCWs of 8 bytes each.
constexpr size_t kIplRecordSize = 24;
constexpr uint64_t kTodOf1970 = 0x7D91048BCA000000;

// Where the loaded program finds the address of its device: in the PSW's interruption code in BC
// mode, in the I/O address field in EC mode.
constexpr uint32_t kInterruptionCodeLocation = 2;
constexpr uint32_t kIoAddressLocation = 186;
constexpr uint64_t kEcModePsw = psw_bit(12);

std::optional<uint16_t> parse_device_address(const std::string& text) {
  char* end = nullptr;
  const unsigned long address = std::strtoul(text.c_str(), &end, 16);
  // The whole text has to be a hex number: "390" gives 0x390 and "39g" is refused. Empty text
  // needs its own test, since `strtoul` makes it 0 with nothing left over, and a number that
  // overflows comes back as the largest value and fails the limit.
  if (text.empty() || *end != '\0' || address > S370Channel::kLastDeviceAddress)
    return std::nullopt;
  return address;
}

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

bool TormelS370xMachine::set_ipl_device(std::string text, EngineError& error) {
  // Checked here so that `reset` can use the parsed address without testing it again.
  if (!parse_device_address(text)) return error.set("ipl-device is a channel and unit, 000-fff");
  ipl_device_ = std::move(text);
  return true;
}

bool TormelS370xMachine::realize(EngineError& error) {
  if (config().accelerator != Accelerator::kTcg) {
    return error.set(
        "the System/370 machine runs under TCG: a z/Architecture host cannot execute System/370 "
        "in hardware");
  }
  if (config().ram_size > kLargestStorage) {
    return error.set("System/370 addresses 16 MB of real storage at most");
  }
  if (!create_ram(error)) return false;
  // One key for each block of storage, so the RAM must exist before the keys can be counted.
  storage_keys_.resize(ram().size() / kKeyBlockSize);
  s370_tod_set(kTodOf1970 + ns_to_tod(host_time_ns()));

  auto cpu = std::make_unique<S370Cpu>();
  // The plain pointer is taken before `add_cpu` is given the ownership; the channel and `reset`
  // reach the processor through it.
  cpu_ = cpu.get();
  cpu->env.storage = {ram().data(), ram().size()};
  cpu->env.storage_keys = storage_keys_;
  cpu->env.s370_ext = s370_ext_;
  if (!add_cpu(std::move(cpu), error)) return false;
  channel_.emplace(cpu_->env);
  return true;
}

bool TormelS370xMachine::reset(EngineError& error) {
  cpu_->reset();
  channel_->reset();
  bool loaded = false;
  if (ipl_device_) {
    // A device takes precedence over a record file. Its failure is only reported and the machine
    // comes up waiting, whereas a file that cannot be loaded makes `reset` itself fail.
    loaded = load_from_device(*parse_device_address(*ipl_device_));
  } else if (ipl_record_) {
    if (!load_from_file(*ipl_record_, error)) return false;
    loaded = true;
  }
  if (loaded) {
    s370_cpu_set_state(ProcessorState::kOperating, *cpu_);
    // Comes after the load, because `load_from_device` may still change this PSW: for device 00c
    // in BC mode its bytes 2 and 3 have become 00 and 0C.
    s370_load_psw(cpu_->env, load_be<uint64_t>(ram().data()));
  } else {
    s370_cpu_set_psw(cpu_->env, kPswWait, 0);
  }
  return true;
}

bool TormelS370xMachine::load_from_device(uint16_t device_address) {
  if (EngineError error; !channel_->ipl(device_address, error)) {
    error_report(error.message());
    return false;
  }
  store_be(ram().data() + kIoAddressLocation, device_address);
  // An EC-mode PSW has no interruption code; the address would make it invalid.
  if ((load_be<uint64_t>(ram().data()) & kEcModePsw) == 0) {
    store_be(ram().data() + kInterruptionCodeLocation, device_address);
  }
  return true;
}

bool TormelS370xMachine::load_from_file(const std::string& path, EngineError& error) {
  const Result<std::string> record = ReadFile(path);
  if (!record.ok())
    return error.set("cannot read the IPL record from {}: {}", path, record.error());
  if (record->size() < kIplRecordSize) {
    return error.set("{} is {} bytes: an IPL record is {}", path, record->size(), kIplRecordSize);
  }
  // 24 bytes is only the least size: the whole file is written from location zero, so a program
  // can follow the record as long as it fits into storage.
  return ram().write(0, AsBytes(*record)) ||
         error.set("{} is {} bytes and this machine has {} of real storage", path, record->size(),
                   ram().size());
}

void tormel_s370x_register_types(TypeRegistry& registry) {
  // `S370Device` is not listed because it cannot be instantiated; the types built on it name it as
  // their parent.
  for (const TypeInfo* type :
       {&TormelS370xMachine::kType, &S370Console3215::kType, &S370Display3270::kType,
        &S370Printer::kType, &S370Punch::kType, &S370Reader::kType, &S370Dasd::kType,
        &S370Tape::kType}) {
    registry.add(*type);
  }
}

}  // namespace tormel::engine::s370x
