/*
 * Passes the system and I/O instructions of a guest processor to the part of the machine that
 * carries them out, and turns each result into the answer the processor expects. Channel
 * instructions go to the channel subsystem, service calls to the service processor, and SIGNAL
 * PROCESSOR to the list given through set_processors. DIAGNOSE splits by its code between virtio
 * and the machine's own functions.
 */
#include "engine/hw/s390x/machine_services.h"

#include "engine/hw/s390x/css_types.h"
#include "engine/hw/s390x/virtio_ccw.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint16_t kDiagnoseVirtio = 0x500;
constexpr unsigned kNotOperational = 3;
constexpr unsigned kNotApplicable = 2;

// Carries both fields over unchanged, so the choice between a condition code and a program
// interruption stays with the channel subsystem.
ServiceAnswer answer(const IoResult& result) {
  return {.cc = result.cc, .program_interruption = result.program_interruption};
}

}  // namespace

// The channel subsystem is dereferenced here, so it has to exist before this object is built.
// Neither it nor the machine is owned.
MachineServices::MachineServices(S390CcwMachine& machine, SystemIdentity identity)
    : machine_(machine), css_(*machine.channel_subsystem()), identity_(std::move(identity)) {}

ServiceAnswer MachineServices::start_subchannel(uint32_t gr1, const uint8_t* orb) {
  return answer(css_.ssch_at(gr1, orb));
}

ServiceAnswer MachineServices::test_subchannel(uint32_t gr1, uint8_t* irb) {
  return answer(css_.tsch_at(gr1, irb));
}

ServiceAnswer MachineServices::store_subchannel(uint32_t gr1, uint8_t* schib) {
  return answer(css_.stsch_at(gr1, schib));
}

ServiceAnswer MachineServices::modify_subchannel(uint32_t gr1, const uint8_t* schib) {
  return answer(css_.msch_at(gr1, schib));
}

ServiceAnswer MachineServices::clear_subchannel(uint32_t gr1) { return answer(css_.csch(gr1)); }

ServiceAnswer MachineServices::halt_subchannel(uint32_t gr1) { return answer(css_.hsch(gr1)); }

ServiceAnswer MachineServices::resume_subchannel(uint32_t gr1) { return answer(css_.rsch(gr1)); }

// A start function never stays pending here: it begins at once, so there is nothing to cancel.
ServiceAnswer MachineServices::cancel_subchannel(uint32_t gr1) {
  // The set is in bits 17 and 18 from the right, the number in the low 16: 0x0001FFFF means set 0,
  // number 0xFFFF.
  const Subchannel* sch = css_.find(gr1 >> 17 & 3, gr1 & 0xFFFF);
  // A subchannel that exists but is not enabled answers like one that is absent.
  if (sch == nullptr || (sch->schib.pmcw.flags & kPmcwEnabled) == 0) return {.cc = kNotOperational};
  return {.cc = kNotApplicable};
}

ServiceAnswer MachineServices::reset_channel_path(uint8_t chpid) {
  return answer(css_.rchp(chpid));
}

ServiceAnswer MachineServices::channel_subsystem_call(uint64_t request) {
  return answer(css_.chsc(request));
}

ServiceAnswer MachineServices::signal_adapter(uint64_t& gr0, uint64_t gr1, uint64_t gr2,
                                              uint64_t gr3) {
  return answer(css_.siga(gr0, gr1, gr2, gr3));
}

std::optional<IoInterruptionWords> MachineServices::take_io_interruption(uint8_t isc_mask) {
  // The mask selects the interruption subclasses, 0x80 being subclass 0.
  const std::optional<IoInterruption> taken = css_.take_interruption(isc_mask);
  if (!taken) return std::nullopt;
  return IoInterruptionWords{
      .subsystem_id = taken->sch_id, .parameter = taken->intparm, .identification = taken->iiw};
}

ServiceAnswer MachineServices::service_call(uint32_t command, uint64_t sccb) {
  // The operands change places: the service processor takes the block's address first. Both are
  // integers, so a mix-up would still compile.
  return answer(machine_.sclp()->service_call(sccb, command));
}

// X'500' takes its subcode and operands in GR1 to GR4 and answers in GR2.
DiagnoseAnswer MachineServices::diagnose(const CpuState& env, uint16_t code, unsigned r1,
                                         unsigned r3) {
  if (code == kDiagnoseVirtio) {
    const std::optional<uint64_t> gr2 =
        virtio_ccw_diagnose_500(css_, env.gpr[1], env.gpr[2], env.gpr[3], env.gpr[4]);
    // Only an empty result interrupts the program. An error such as -EINVAL is a value and reaches
    // the guest in GR2.
    if (!gr2) return {.program_interruption = kSpecificationException};
    return {.gr2 = *gr2};
  }
  // The qualified name is needed, since the member of the same name hides the free function. The
  // response goes to the odd register: with R1 = 4 the guest finds it in GR5.
  const DiagnoseResult result = s390x::diagnose(machine_, code, r1, env.gpr[r1], env.gpr[r3]);
  // The hook runs before the answer is returned. Without a hook, the request for a new load is
  // dropped here.
  if (result.reipl != ReIpl::kNone && on_reipl) on_reipl(env, result.reipl);
  return {.program_interruption = result.program_interruption, .odd_register = result.response};
}

SigpResult MachineServices::signal_processor(CpuState& sender, uint16_t address, SigpOrder order,
                                             uint64_t parameter) {
  return s390_sigp(sender, processors_, address, order, parameter);
}

}  // namespace tormel::engine::s390x
