#pragma once

#include <functional>
#include <span>
#include <vector>

#include "engine/hw/s390x/ipl_diagnose.h"
#include "engine/hw/s390x/tormel_ccw.h"
#include "engine/target/s390x/tcg/system_services.h"
#include "engine/target/s390x/timers.h"

// The machine's side of the system and I/O instructions: the channel subsystem, the service
// processor, DIAGNOSE and the other processors, as the guest harness reaches them too.
namespace tormel::engine::s390x {

class MachineServices final : public SystemServices {
 public:
  // REQUIRES: the machine is realized, and outlives this.
  MachineServices(S390CcwMachine& machine, SystemIdentity identity);

  // The processors by address, for SIGNAL PROCESSOR; null where there is none.
  void set_processors(std::vector<SigpProcessor*> processors) {
    processors_ = std::move(processors);
  }
  // Called for a DIAGNOSE X'308' that asks for a reset and a new load, on the processor that
  // issued it, with the big lock held.
  std::function<void(const CpuState&, ReIpl)> on_reipl;
  // Purges the TLBs of the processors other than the one given, and returns when they are.
  std::function<void(const CpuState&, const TlbPurge&)> purge_other_tlbs_hook;

  ServiceAnswer start_subchannel(uint32_t gr1, const uint8_t* orb) override;
  ServiceAnswer test_subchannel(uint32_t gr1, uint8_t* irb) override;
  ServiceAnswer store_subchannel(uint32_t gr1, uint8_t* schib) override;
  ServiceAnswer modify_subchannel(uint32_t gr1, const uint8_t* schib) override;
  ServiceAnswer clear_subchannel(uint32_t gr1) override;
  ServiceAnswer halt_subchannel(uint32_t gr1) override;
  ServiceAnswer resume_subchannel(uint32_t gr1) override;
  ServiceAnswer cancel_subchannel(uint32_t gr1) override;
  ServiceAnswer channel_subsystem_call(uint64_t request) override;
  ServiceAnswer signal_adapter(uint64_t& gr0, uint64_t gr1, uint64_t gr2, uint64_t gr3) override;
  std::optional<IoInterruptionWords> take_io_interruption(uint8_t isc_mask) override;
  bool io_interruption_pending(uint8_t isc_mask) const override {
    return css_.interruption_pending(isc_mask);
  }
  ServiceAnswer reset_channel_path(uint8_t chpid) override;
  std::optional<uint32_t> take_channel_report() override { return css_.take_channel_report(); }
  bool channel_report_pending() const override { return css_.channel_report_pending(); }
  bool floating_interruption_may_be_pending() const override {
    return css_.interruption_may_be_pending();
  }
  bool take_channel_report_condition() override { return css_.take_channel_report_condition(); }
  ServiceAnswer service_call(uint32_t command, uint64_t sccb) override;
  std::optional<uint32_t> take_service_signal() override {
    return machine_.sclp()->take_service_signal();
  }
  bool service_signal_may_be_pending() const override {
    return machine_.sclp()->service_signal_pending();
  }
  DiagnoseAnswer diagnose(const CpuState& env, uint16_t code, unsigned r1, unsigned r3) override;
  SigpResult signal_processor(CpuState& sender, uint16_t address, SigpOrder order,
                              uint64_t parameter) override;
  const SystemIdentity& identity() const override { return identity_; }
  void purge_other_tlbs(const CpuState& sender, const TlbPurge& purge) override {
    if (purge_other_tlbs_hook) purge_other_tlbs_hook(sender, purge);
  }
  void rearm_other_comparators(const CpuState& setter) override {
    s390_rearm_other_comparators(processors_, setter);
  }

 private:
  S390CcwMachine& machine_;
  ChannelSubsystem& css_;
  const SystemIdentity identity_;
  std::vector<SigpProcessor*> processors_;
};

}  // namespace tormel::engine::s390x
