#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "engine/hw/s390x/ccw_device.h"
#include "engine/hw/s390x/ipl.h"
#include "engine/hw/s390x/ipl_diagnose.h"
#include "engine/hw/s390x/loader.h"
#include "engine/hw/s390x/sclp.h"
#include "engine/platform/machine.h"
#include "engine/system/engine_main.h"
#include "engine/target/s390x/cpu.h"

namespace tormel::engine::s390x {
class MachineServices;
}

namespace tormel::engine {

// The z/Architecture channel-I/O machine: storage, processors and the channel subsystem. Under the
// test harness its processors stay idle, and the test plays the guest.
class S390CcwMachine : public Machine, public s390x::CssMachine {
 public:
  static const TypeInfo kType;

  explicit S390CcwMachine(const TypeInfo& type);
  ~S390CcwMachine() override;

  bool realize(EngineError& error) override;
  // Resets the channel subsystem's interruptions and builds the IPL parameter block of the boot
  // device. A boot device that cannot satisfy secure IPL ends the engine.
  bool reset(EngineError& error) override;
  // While a processor is operating: one that a load or a SIGP has started.
  bool runs_guest_code() const override;
  // By signal quiesce, which a guest that asked for the event answers by stopping.
  bool request_guest_shutdown() override { return sclp_ && sclp_->signal_quiesce(); }

  s390x::ChannelSubsystem* channel_subsystem() override { return css_ ? &*css_ : nullptr; }
  // None until a reset finds a boot device that the firmware can load from.
  const std::optional<s390x::IplParameterBlock>& iplb() const { return iplb_; }
  const std::string& loadparm() const { return loadparm_; }
  // The block the guest set with DIAGNOSE; from the next reset on it takes the place of the boot
  // device and of a -kernel.
  void set_guest_iplb(const s390x::IplParameterBlock& block) { guest_iplb_ = block; }
  // The guest's DIAGNOSE X'308' load: asks for a system reset, whose load clears storage first
  // for kClear. Under -no-reboot the engine ends instead.
  void request_reipl(s390x::ReIpl kind);
  // The service processor behind SERVICE CALL; none before `realize`.
  s390x::Sclp* sclp() { return sclp_ ? &*sclp_ : nullptr; }
  // Where the processors start after a reset that loaded a -kernel; none without one, or when the
  // guest has chosen a boot device.
  const std::optional<s390x::InitialPsw>& kernel_psw() const { return kernel_psw_; }
  // The PSW that the last reset's System Load from the boot device left at 0; none when there
  // was no load (no boot device, or a -kernel in its place) or it failed.
  const std::optional<s390x::InitialPsw>& ipl_psw() const { return ipl_psw_; }
  // Where the processors start after a reset: the -kernel's entry, else the System Load's PSW.
  const std::optional<s390x::InitialPsw>& start_psw() const {
    return kernel_psw_ ? kernel_psw_ : ipl_psw_;
  }
  // The emulated processors by address; empty under the test harness.
  const std::vector<s390x::S390Cpu*>& processors_by_address() const { return s390_cpus_; }


 protected:
  // The name and number that STORE SYSTEM INFORMATION reports.
  virtual std::string_view space_name() const { return "tormel"; }
  virtual uint16_t space_id() const { return 1; }

 private:
  // After a floating interruption has been made pending. REQUIRES: the big lock.
  void kick_processors();
  static void class_init(ObjectClass& klass);
  bool set_loadparm(std::string loadparm, EngineError& error);
  // Loads from the device of the IPL parameter block, unless a -kernel was loaded instead.
  void load_boot_device();
  // The reset of everything but the processors, with the load.
  bool load(EngineError& error);

  std::string loadparm_;
  bool secure_boot_ = false;
  std::optional<s390x::ChannelSubsystem> css_;
  std::optional<s390x::IplParameterBlock> iplb_;
  std::optional<s390x::IplParameterBlock> guest_iplb_;
  s390x::ReIpl pending_reipl_ = s390x::ReIpl::kNone;
  std::optional<s390x::Sclp> sclp_;
  std::optional<s390x::KernelImage> kernel_;
  std::optional<s390x::InitialPsw> kernel_psw_;
  std::optional<s390x::InitialPsw> ipl_psw_;
  std::vector<uint8_t> storage_keys_;
  std::vector<s390x::S390Cpu*> s390_cpus_;
  std::unique_ptr<s390x::MachineServices> services_;
};

// The machine of every z/Architecture Execution Space: it knows its name and numeric id.
class TormelCcwMachineState : public S390CcwMachine {
 public:
  static const TypeInfo kType;

  TormelCcwMachineState() : S390CcwMachine(kType) {}

  const std::string& execution_space_name() const { return execution_space_name_; }
  uint16_t execution_space_id() const { return execution_space_id_; }

 protected:
  std::string_view space_name() const override { return execution_space_name_; }
  uint16_t space_id() const override { return execution_space_id_; }

 private:
  static void class_init(ObjectClass& klass);
  bool set_execution_space_name(std::string name, EngineError& error);
  bool set_execution_space_id(uint16_t id, EngineError& error);

  std::string execution_space_name_ = "tormel";
  uint16_t execution_space_id_ = 1;
};

// Adds the machine and the devices that it accepts.
void tormel_ccw_register_types(TypeRegistry& registry);

// What sets the z/Architecture engine apart.
const EngineTarget& tormel_ccw_target();

bool qmp_query_execution_space(const System& system, QmpValue& info, EngineError& error);

}  // namespace tormel::engine
