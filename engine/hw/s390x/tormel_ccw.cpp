/*
 * Builds the s390x machine and boots it. realize() creates RAM, the channel subsystem, SCLP and
 * the processors, then ties them together with hooks; reset() clears the processors, has load()
 * pick and load a boot source, and starts the first processor at the PSW that results. A guest's
 * re-IPL is only noted and takes effect in the load() of the reset it requests. The derived
 * machine adds the name and identifier of an execution space, which the QMP query at the end
 * reports.
 */
#include "engine/hw/s390x/tormel_ccw.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "engine/hw/s390x/guest_harness.h"
#include "engine/hw/s390x/ipl_diagnose.h"
#include "engine/hw/s390x/machine_services.h"
#include "engine/hw/s390x/idle_cpu.h"
#include "engine/hw/s390x/ipl_loader.h"
#include "engine/hw/s390x/sclp_console.h"
#include "engine/hw/s390x/terminal3270.h"
#include "engine/hw/s390x/tormel_eckd.h"
#include "engine/hw/s390x/tormel_fba.h"
#include "engine/hw/s390x/tormel_osa.h"
#include "engine/hw/s390x/virtio_ccw_devices.h"
#include "engine/platform/big_lock.h"
#include "engine/platform/system_request.h"
#include "engine/system/system.h"

namespace tormel::engine {
namespace {

// The default of 128 << 20 bytes is 134,217,728, or 128 MiB.
constexpr Machine::Limits kLimits{.max_cpus = 248, .default_ram_size = 128 << 20};
constexpr size_t kLongestLoadparm = 8;
constexpr size_t kLongestName = 32;
constexpr uint16_t kLowestId = 1;

std::string_view execution_space_state(RunState state) {
  if (state == RunState::kPrelaunch) return "initial";
  // Every state other than prelaunch and running is reported as stopped.
  return state == RunState::kRunning ? "operating" : "stopped";
}

}  // namespace

const TypeInfo S390CcwMachine::kType{
    .name = "s390-ccw-machine", .parent = &Machine::kType, .class_init = &class_init};

void S390CcwMachine::class_init(ObjectClass& klass) {
  klass.add_field("loadparm", &S390CcwMachine::loadparm_, &S390CcwMachine::set_loadparm,
                  "Load parameter, up to 8 characters");
  klass.add_field("secure-boot", &S390CcwMachine::secure_boot_,
                  "Accept only boot devices that can load a signed system");
}

S390CcwMachine::S390CcwMachine(const TypeInfo& type) : Machine(type, kLimits) {}

// The devices go first, each taking its subchannel out.
S390CcwMachine::~S390CcwMachine() = default;

bool S390CcwMachine::set_loadparm(std::string loadparm, EngineError& error) {
  // Eight characters pass and nine are refused; a refused value leaves the earlier one in place.
  if (loadparm.size() > kLongestLoadparm) {
    return error.set("loadparm must be at most {} characters", kLongestLoadparm);
  }
  loadparm_ = std::move(loadparm);
  return true;
}

bool S390CcwMachine::realize(EngineError& error) {
  // The harness plays the guest itself; only KVM would need the host to run the processors.
  if (config().accelerator == Accelerator::kKvm) {
    return error.set(
        "the z/Architecture machine runs under TCG: this host cannot run z/Architecture "
        "processors under KVM");
  }
  if (!create_ram(error)) return false;
  if (!config().kernel.empty()) {
    // Prepared once here, so that a kernel that cannot be used fails at startup. load() then puts
    // it into RAM at each reset that boots from it.
    kernel_ = s390x::KernelImage::prepare(
        {config().kernel, config().initrd, config().append}, config().ram_size, error);
    if (!kernel_) return false;
  }
  css_.emplace(ram());
  sclp_.emplace(ram(), s390x::SclpMachineInfo{config().ram_size, config().cpus, loadparm_});
  // Under the harness the machine stops here with idle processors. s390_cpus_ stays empty and
  // services_ unset, so the loops over s390_cpus_ elsewhere do nothing and reset() starts no
  // processor.
  if (config().accelerator == Accelerator::kHarness) {
    while (cpus().size() < config().cpus) {
      if (!add_cpu(std::make_unique<IdleCpu>(), error)) return false;
    }
    return true;
  }
  // One key for each block of kKeyBlockSize bytes, sized before the processors below are given the
  // keys.
  storage_keys_.assign(ram().size() / s390x::kKeyBlockSize, 0);
  while (cpus().size() < config().cpus) {
    auto cpu = std::make_unique<s390x::S390Cpu>();
    s390x::S390Cpu* processor = cpu.get();
    // The number of processors added so far serves as the next core-id: with three processors they
    // get 0, 1 and 2. It must be read before add_cpu() raises it.
    if (!processor->set_property("core-id", std::to_string(cpus().size()), error)) return false;
    processor->env.storage = {ram().data(), ram().size()};
    processor->env.storage_keys = storage_keys_;
    if (!add_cpu(std::move(cpu), error)) return false;
    // Ownership has moved to the machine by now; this list keeps plain pointers for the
    // s390x-specific calls.
    s390_cpus_.push_back(processor);
  }
  services_ = std::make_unique<s390x::MachineServices>(
      *this, s390x::s390_execution_space_identity(space_name(), space_id(), config().cpus));
  services_->set_processors({s390_cpus_.begin(), s390_cpus_.end()});
  services_->purge_other_tlbs_hook = [](const s390x::CpuState& sender,
                                        const s390x::TlbPurge& purge) {
    sender.cpu->purge_other_tlbs(purge);
  };
  // The processor that asked goes no further: what it would run next belongs to the old system.
  services_->on_reipl = [this](const s390x::CpuState& env, s390x::ReIpl kind) {
    if (env.cpu != nullptr) env.cpu->stop();
    request_reipl(kind);
  };
  // This needs a second loop, since the services and the full list of peers exist only after the
  // last processor has been created.
  for (s390x::S390Cpu* cpu : s390_cpus_) {
    cpu->env.services = services_.get();
    cpu->set_peers(s390_cpus_);
  }
  css_->on_interruption = [this] { kick_processors(); };
  sclp_->on_service_signal = [this] {
    // The signal is made pending on every processor before the kick, so whichever one is woken
    // finds it. The kick itself wakes at most one halted processor.
    for (s390x::S390Cpu* cpu : s390_cpus_) cpu->env.pending_int |= s390x::kPendingServiceSignal;
    kick_processors();
  };
  return true;
}

bool S390CcwMachine::runs_guest_code() const {
  // With no S390Cpu in the list, as under the harness, the answer is false.
  return std::ranges::any_of(s390_cpus_, [](const s390x::S390Cpu* cpu) {
    return cpu->processor_state() == s390x::ProcessorState::kOperating;
  });
}

void S390CcwMachine::kick_processors() {
  // A floating interruption is for one processor. Each running one looks between its
  // instructions; of those that wait, only the first that could take it is woken. Waking them
  // all had hundreds queue for the big lock at every interruption of a disk or the console, to
  // find it taken. One that halts meanwhile has the request raised, and so does not sleep.
  bool woken = false;
  for (s390x::S390Cpu* cpu : s390_cpus_) {
    if (!cpu->halted()) {
      cpu->kick();
    } else if (!woken) {
      // A halted processor that cannot take the interruption returns false and the search goes on.
      // If processor 0 runs, 1 is halted without work and 2 is halted with work, then 0 is kicked,
      // 1 is passed over and 2 is woken.
      woken = cpu->wake_if_has_work();
    }
  }
}

bool S390CcwMachine::reset(EngineError& error) {
  // The clear reset has to come before start_at() below, which sets the state that the first
  // processor begins with. If the load fails, no processor is started.
  for (s390x::S390Cpu* cpu : s390_cpus_) cpu->reset(s390x::ResetType::kClear);
  if (!load(error)) return false;
  // The first processor starts where the load left its PSW; the others wait for a SIGP.
  if (start_psw() && !s390_cpus_.empty()) {
    s390_cpus_.front()->start_at(start_psw()->mask, start_psw()->address);
  }
  return true;
}

bool S390CcwMachine::load(EngineError& error) {
  if (!Machine::reset(error)) return false;
  // Results of the previous boot are dropped first, because several paths below return early and
  // must not leave an old PSW to start at.
  iplb_.reset();
  ipl_psw_.reset();
  kernel_psw_.reset();
  if (sclp_) sclp_->reset();
  // The request is used up here, so a later plain reset does not clear RAM again. Clearing must
  // precede the kernel load, which it would otherwise wipe out. A normal re-IPL keeps the contents
  // of RAM, while the storage keys are zeroed either way.
  if (std::exchange(pending_reipl_, s390x::ReIpl::kNone) == s390x::ReIpl::kClear) ram().clear();
  std::ranges::fill(storage_keys_, 0);
  // The boot device that the guest chose goes before the -kernel of the command line.
  if (kernel_ && !guest_iplb_) {
    if (!kernel_->load(ram(), error)) return false;
    kernel_psw_ = kernel_->psw();
  }
  if (!css_) return true;
  if (guest_iplb_) {
    if (secure_boot_) return error.set("Plain CCW boot device does not support secure boot!");
    // The guest's choice is copied and not cleared here, and it skips the search for a boot device
    // below.
    iplb_ = guest_iplb_;
    load_boot_device();
    return true;
  }
  std::vector<s390x::CcwDevice*> devices;
  for (s390x::Subchannel* sch : css_->subchannels()) {
    // The cast gives null for a subchannel with another kind of device or none, and such a
    // subchannel is left out.
    if (auto* device = dynamic_cast<s390x::CcwDevice*>(sch->device)) devices.push_back(device);
  }
  s390x::CcwDevice* boot = s390x::find_boot_device(devices);
  const auto kind = boot != nullptr ? s390x::classify_boot_device(*boot) : std::nullopt;
  // Having nothing to boot from is not an error: the reset succeeds, and a kernel loaded above
  // still supplies its PSW.
  if (!kind) return true;
  // A virtio disk can be loaded with secure IPL.
  if (secure_boot_ && *kind == s390x::BootDeviceKind::kPlainCcw) {
    return error.set("Plain CCW boot device does not support secure boot!");
  }
  iplb_ = s390x::ccw_iplb(*boot->subchannel(), boot->loadparm(), loadparm_);
  load_boot_device();
  return true;
}

// Nothing is loaded here; the kind waits in pending_reipl_ until load() takes it. Clear followed
// by normal stays clear, and normal followed by clear becomes clear.
void S390CcwMachine::request_reipl(s390x::ReIpl kind) {
  if (kind == s390x::ReIpl::kNone) return;
  // A clear load outweighs a normal one asked for beside it.
  if (pending_reipl_ != s390x::ReIpl::kClear) pending_reipl_ = kind;
  request_reset(ShutdownCause::kGuestReset);
}

void S390CcwMachine::load_boot_device() {
  // A kernel already in memory is what starts, so no channel program may load over it. iplb_ stays
  // set even then.
  if (kernel_psw_ || !iplb_ || !css_) return;
  // A load that fails leaves the machine without a PSW to start at; the reset itself stands.
  EngineError failure;
  ipl_psw_ = s390x::load_from_iplb(*css_, *iplb_, failure);
  if (!ipl_psw_) error_report(fmt::format("System Load failed: {}", failure.message()));
}

const TypeInfo TormelCcwMachineState::kType{.name = "tormel-ccw-0.1-machine",
                                            .parent = &S390CcwMachine::kType,
                                            .class_init = &class_init,
                                            .instance_init = &instance_of<TormelCcwMachineState>};

void TormelCcwMachineState::class_init(ObjectClass& klass) {
  using Self = TormelCcwMachineState;
  klass.description = "TORMEL Execution Space (version 0.1)";
  klass.add_field("execution-space-name", &Self::execution_space_name_,
                  &Self::set_execution_space_name,
                  "Name of this Execution Space, up to 32 characters");
  klass.add_field("execution-space-id", &Self::execution_space_id_, &Self::set_execution_space_id,
                  "Numeric identifier of this Execution Space, 1 to 65535");
}

bool TormelCcwMachineState::set_execution_space_name(std::string name, EngineError& error) {
  // Both checks come before the assignment, so a refused name leaves the current one unchanged.
  if (name.empty()) return error.set("execution-space-name must not be empty");
  if (name.size() > kLongestName) {
    return error.set("execution-space-name must be at most {} characters", kLongestName);
  }
  execution_space_name_ = std::move(name);
  return true;
}

bool TormelCcwMachineState::set_execution_space_id(uint16_t id, EngineError& error) {
  // Only the lower bound needs a test, since a uint16_t cannot exceed 65535. Zero is the one value
  // refused.
  if (id < kLowestId) return error.set("execution-space-id must be at least {}", kLowestId);
  execution_space_id_ = id;
  return true;
}

void tormel_ccw_register_types(TypeRegistry& registry) {
  registry.add(TormelCcwMachineState::kType);
  registry.add(s390x::TormelFbaDevice::kType);
  registry.add(s390x::TormelEckdDevice::kType);
  registry.add(s390x::TormelOsaDevice::kType);
  registry.add(s390x::SclpConsole::kType);
  s390x::register_virtio_ccw_devices(registry);
  registry.add(s390x::Terminal3270::kType);
}

const EngineTarget& tormel_ccw_target() {
  // Built at the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const EngineTarget target{"s390x", tormel_ccw_register_types, qmp_query_execution_space,
                                   s390x::start_guest_harness};
  return target;
}

bool qmp_query_execution_space(const System& system, QmpValue& info, EngineError& error) {
  // The pointer form of the cast gives null instead of throwing. A plain S390CcwMachine is refused
  // too, as the name and identifier belong to the derived type.
  const auto* machine = dynamic_cast<const TormelCcwMachineState*>(&system.machine());
  if (machine == nullptr) {
    return error.set("Machine type '{}' is not a TORMEL machine", system.machine().type().name);
  }
  const MachineConfig& config = machine->config();
  // Everything but TCG is turned away, the harness included, which is why the accelerator below
  // can be a fixed string.
  if (config.accelerator != Accelerator::kTcg) {
    return error.set("TORMEL supports the TCG and KVM accelerators only");
  }
  // Filled only after both checks, so a failed query leaves the caller's value untouched.
  info = {{"tormel-version", "0.1"},
          {"execution-space-name", machine->execution_space_name()},
          {"execution-space-id", machine->execution_space_id()},
          {"vcpus", config.cpus},
          {"accelerator", "tcg"},
          {"initial-memory", config.ram_size},
          {"maximum-memory", config.max_ram_size},
          {"state", execution_space_state(system.state())}};
  return true;
}

}  // namespace tormel::engine
