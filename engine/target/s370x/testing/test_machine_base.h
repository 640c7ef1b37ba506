#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/platform/byte_order.h"
#include "engine/platform/guest_memory.h"
#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/testing/assembler.h"

// What the test machines of both processors share: storage and keys, loading a program, running it
// to its interruption and looking at storage. Each processor's TestMachine derives from
// TestMachineBase<TestMachine, its address type> and gives it
//
//   env             the processor state, whose storage the base attaches
//   kOrigin         where a program goes unless told otherwise
//   run_round()     one round of its executor
//   warm_page(p)    puts the page at p into the TLB for stores
namespace tormel::engine::s370x {

// The ways of running a program, all of which must give the same result.
template <typename Options>
inline constexpr Options kEveryWayOf[] = {
    {.executor = decltype(Options::executor)::kInterpreter, .fast_paths = false},
    {.executor = decltype(Options::executor)::kInterpreter},
    {.executor = decltype(Options::executor)::kBlocks},
};

template <typename Options>
std::ostream& print_way(std::ostream& out, const Options& options) {
  return out << (options.executor == decltype(Options::executor)::kBlocks ? "blocks"
                                                                          : "interpreter")
             << (options.fast_paths ? "" : " without fast paths");
}

template <typename Machine, typename Address>
class TestMachineBase {
 public:
  // Assembles the source, with an SVC 0 behind it, and points the PSW at it. Source that has data
  // behind its instructions needs an SVC of its own.
  void load(std::string_view source, Address origin = Machine::kOrigin) {
    load(assemble(source, origin), origin);
  }
  // The same for ready machine code.
  void load(std::span<const uint8_t> code, Address origin = Machine::kOrigin) {
    static constexpr uint8_t kFinalSvc[] = {0x0A, 0x00};
    write(origin, code);
    write(origin + code.size(), kFinalSvc);
    self().env.psw.address = origin;
  }

  // Runs until an instruction causes an interruption, which is then dropped: the PSW points at that
  // instruction. Returns the program interruption code, or kNone for a supervisor call.
  ProgramCode run();
  ProgramCode run(std::string_view source) {
    load(source);
    return run();
  }

  // Puts the pages of a range into the TLB, so that the next access takes its fast path.
  void warm(Address address, Address length = 1) {
    constexpr Address kPage = 4096;  // the TLBs of both processors hold pages of this size
    for (Address page = address & ~(kPage - 1); page < address + length; page += kPage) {
      self().warm_page(page);
    }
  }

  void write(Address address, std::span<const uint8_t> bytes) {
    if (!memory_->write(address, bytes)) throw std::out_of_range("write beyond the end of storage");
  }
  void write_hex(Address address, std::string_view hex) { write(address, from_hex(hex)); }
  std::string hex(Address address, Address length) const {
    return to_hex(memory_->data() + address, length);
  }

  template <typename T>
  T get(Address address) const {
    return load_be<T>(memory_->data() + address);
  }
  template <typename T>
  void set(Address address, std::type_identity_t<T> value) {
    store_be(memory_->data() + address, value);
  }

 protected:
  // Storage of `storage_size` bytes with a zeroed key for each `key_block` of them.
  TestMachineBase(Address storage_size, Address key_block) : keys_(storage_size / key_block) {
    EngineError error;
    memory_ = GuestMemory::create(storage_size, error);
    if (memory_ == nullptr) throw std::runtime_error(error.message());
  }

  template <typename Env>
  void attach(Env& env, bool fast_paths) {
    env.storage = {memory_->data(), memory_->size()};
    env.storage_keys = keys_;
    env.fast_paths = fast_paths;
  }

 private:
  Machine& self() { return static_cast<Machine&>(*this); }

  std::unique_ptr<GuestMemory> memory_;
  std::vector<uint8_t> keys_;
};

// Out of the class, so that a machine's explicit instantiation beside its rounds is the only one,
// with the rounds inline in the loop.
template <typename Machine, typename Address>
ProgramCode TestMachineBase<Machine, Address>::run() {
  auto& env = self().env;
  while (env.exception == PendingException::kNone) self().run_round();
  const PendingException exception = std::exchange(env.exception, PendingException::kNone);
  return exception == PendingException::kProgram ? env.int_pgm_code : ProgramCode::kNone;
}

}  // namespace tormel::engine::s370x
