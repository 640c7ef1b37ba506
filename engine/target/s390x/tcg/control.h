#pragma once

#include <cstdint>

#include "engine/target/s390x/cpu_state.h"

// What the control instructions do to the processor beyond its state, for the other families too.
namespace tormel::engine::s390x {

// Installs the PSW that an instruction loads. An invalid one is installed too, and leaves its
// specification exception pending with instruction length 0.
void s390_load_psw(CpuState& env, uint64_t mask, uint64_t address);

// Purges what `purge` names from this processor's TLB and, before it returns, from every other
// processor's.
void s390_purge_every_tlb(CpuState& env, const TlbPurge& purge = {});

// After a change of the TOD clock or the CPU timer: the timers' interruption conditions follow,
// on every processor for the clock.
void s390_clock_changed(CpuState& env);
void s390_set_cpu_timer(CpuState& env, int64_t value);

}  // namespace tormel::engine::s390x
