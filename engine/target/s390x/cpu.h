#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "engine/platform/cpu.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/sigp.h"
#include "engine/target/s390x/sysinfo.h"
#include "engine/target/s390x/tcg/block_executor.h"
#include "engine/target/s390x/tcg/system_services.h"
#include "engine/target/s390x/timers.h"

namespace tormel::engine::s390x {

enum class ProcessorState : uint8_t { kStopped, kCheckStop, kOperating };

// A z/Architecture processor. Before it is realized the machine sets `env.storage`,
// `env.storage_keys` (one zeroed byte for each kKeyBlockSize) and `env.services`, and tells it its
// peers; all outlive it.
class S390Cpu : public Cpu, public SigpProcessor {
 public:
  static const TypeInfo kType;

  S390Cpu();
  ~S390Cpu() override;

  bool realize(EngineError& error) override;
  // The clear reset of a system reset: leaves the processor stopped.
  void reset() override { reset(ResetType::kClear); }

  void exec() override;
  bool has_work() override;

  // Runs at least one instruction and at most a few thousand, but none behind one that leaves an
  // exception pending or changes what may be delivered. Delivers nothing.
  void run_instructions();
  // Delivers the pending exception and then every deliverable interruption, and halts the processor
  // or lets it run as the last PSW says. Takes the big lock when the machine or another processor
  // is involved.
  void deliver_interruptions();

  // Starts operating with `mask` and `address` as the PSW: after a load, or for a -kernel.
  void start_at(uint64_t mask, uint64_t address);

  ProcessorState processor_state() const { return state_; }
  void set_executor(Executor executor) { executor_ = executor; }
  const BlockExecutor& blocks() const { return *blocks_; }
  // The machine's processors, this one among them, whose TLBs a purge reaches.
  void set_peers(std::span<S390Cpu* const> peers) { peers_ = peers; }
  // Purges what `purge` names from the TLBs of the peers and returns once none can use such a
  // translation made before. Gives the big lock up while it waits. REQUIRES: on this processor's
  // thread, or while it is outside exec.
  void purge_other_tlbs(const TlbPurge& purge = {});

  // SigpProcessor; the caller holds the big lock.
  CpuState& state() override { return env; }
  bool stopped() const override { return state_ == ProcessorState::kStopped; }
  bool check_stopped() const override { return state_ == ProcessorState::kCheckStop; }
  bool running() const override { return state_ == ProcessorState::kOperating && !halted(); }
  void start() override;
  // Returns once the processor has left its instructions, unless it is the caller's own.
  void stop() override;
  void reset(ResetType type) override;
  // A running processor sees the request between its instructions and delivers without leaving
  // exec.
  void kick() override { request(kCpuInterruptHard); }

  // Has the processor drop the buffered translations that `purge` names before its next
  // instruction.
  void request_tlb_purge(const TlbPurge& purge);
  // Returns once the processor has carried out the purge asked of it, or is outside exec, where it
  // carries it out before it runs again. `waiter` is the processor that asked. REQUIRES: the big
  // lock is not held, as the processor may need it to reach its next instruction.
  void wait_for_purge(S390Cpu& waiter);

  CpuState env;
  S390Timers timers;

 private:
  static void class_init(ObjectClass& klass);

  void deliver_exception();
  // Whether the next interruption to deliver may involve the machine or another processor, whose
  // state the big lock guards. The processor's own timers and exceptions need no lock.
  bool needs_big_lock();
  // The processor's own external interruption, if one is deliverable: without the big lock.
  bool deliver_own();
  // One asynchronous interruption, if any is deliverable. False when none was. REQUIRES: the big
  // lock.
  bool deliver_one();
  bool floating_interruption_may_be_pending() const;
  void finish_delivery();
  void enter_wait_if_asked();
  // Carries out a requested purge. REQUIRES: on the processor's thread, or while it is outside exec.
  void purge_if_requested();
  // Waits until the processor's thread is outside `exec`. REQUIRES: the big lock.
  void wait_outside_exec();
  void leave_exec();
  // Leaves exec while the processor waits, and comes back without the big lock when one of its
  // own interruptions, a floating one offered to it, a signal or a stop wakes it. False when exec
  // is to return.
  bool sleep_in_exec();

  // What enables interruptions, as the last delivery left it: a change lets one pending in the
  // meantime through, and so brings a delivery.
  struct Masks {
    uint64_t psw = 0, cr0 = 0, cr6 = 0, cr14 = 0;
    bool operator==(const Masks&) const = default;
  };
  Masks current_masks() const {
    constexpr uint64_t kInterruptionMasks = kPswIo | kPswExternal | kPswMachineCheck;
    return {env.psw.mask & kInterruptionMasks, env.cregs[0], env.cregs[6], env.cregs[14]};
  }

  uint32_t core_id_ = 0;
  Masks delivered_masks_;
  // Whether the last delivery left any interruption pending, deliverable or not. Whatever is
  // made pending later raises kCpuInterruptHard. Used by the processor's thread alone.
  bool pending_at_delivery_ = true;
  // Written under the big lock; the processor's thread reads it between instructions without.
  std::atomic<ProcessorState> state_ = ProcessorState::kStopped;
  Executor executor_ = Executor::kBlocks;
  std::span<S390Cpu* const> peers_;
  const std::unique_ptr<BlockExecutor> blocks_;
  // Set and cleared by the processor's thread without the big lock, which hundreds of processors
  // would queue for at every wake. It stores here before it reads `state_`, and a stopper stores
  // `state_` before it reads here: one of the two sees the other.
  std::atomic<bool> in_exec_ = false;
  // Threads in wait_outside_exec: only for them does leaving exec take the big lock, to notify.
  std::atomic<int> exit_waiters_ = 0;
  // Requested, not yet carried out. Apart from the big lock, which hundreds of processors share.
  std::mutex purges_mutex_;
  std::vector<TlbPurge> purges_;
  // Whether `purges_` has any, for a look without the lock between instructions.
  std::atomic<bool> purge_requested_ = false;
  std::condition_variable left_exec_;
};

// Purges what `purge` names from the TLBs of every processor of the machine and returns once none
// can use such a translation made before: for IPTE, IDTE, CSP and CSPG with their purge, and for
// SSKE and RRBE, which change what the other processors' TLBs have recorded. PTLB purges the
// processor's own only (dat_generation_bump). The machine's
// SystemServices::purge_other_tlbs leads to the same for the others.
void s390_purge_all_tlbs(CpuState& env, const TlbPurge& purge = {});

// Must follow every instruction that may make a pending interruption deliverable (a change of the
// PSW masks, CR0, CR6 or CR14): the processor looks for one before its next instruction.
void s390_check_pending_interrupts(CpuState& env);

}  // namespace tormel::engine::s390x
