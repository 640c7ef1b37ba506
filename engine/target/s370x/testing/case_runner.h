#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/target/s370x/testing/assembler.h"
#include "engine/target/s370x/testing/test_machine_base.h"

// The reading, setting and checking of states and the running of instruction cases that the
// harnesses of both processors share. Each processor's instruction_case.cpp instantiates
// CaseRunner with a description of its own machine:
//
//   Machine, Options       its TestMachine and MachineOptions
//   kWords                 the names that are whole words, not a letter and a number
//   kLeftAlignedFloats     whether f0=41 means 41000000'00000000
//   assign(machine, item)  sets a name of its own, false for one it does not know
//   read(env, item)        reads one, nullopt for one it does not know
//   fill_tlb(env)          caches every access that the PSW allows
//
// The names that both processors give the same meaning are handled here: r, f, c, @, cc, fpc,
// ia, pgm and ilen. Access registers, where the processor has them, are compared as the general
// and floating-point registers are.
namespace tormel::engine::s370x {

// A short program at the machine's origin, with the state it starts from and every change that it
// must make to storage, the general, access and floating-point registers and the condition code.
// The rest of the state is checked only where `changes` names it.
struct InstructionCase {
  std::string_view source;
  std::string_view before;
  std::string_view changes;
};

// One name=value of a state.
struct StateItem {
  std::string name;
  std::string value;
  char kind;  // the letter of a name that is a letter and a number; 0 for a word

  unsigned index() const { return std::stoul(name.substr(1)); }
  uint64_t address() const { return std::stoull(name.substr(1), nullptr, 16); }
  uint64_t number() const { return std::stoull(value, nullptr, 16); }
};

// Floating-point values are padded to 16 digits on the right where `left_aligned_floats`.
std::vector<StateItem> parse_state(std::string_view state, std::span<const std::string_view> words,
                                   bool left_aligned_floats);

// Fails the current test where the two storages differ, naming the first difference.
void expect_same_storage(std::span<const uint8_t> actual, std::span<const uint8_t> expected);

// A case given to the harness itself, with a part of the failure that it must report.
struct HarnessCheck {
  InstructionCase each;
  std::string_view failure;  // empty where the case holds
};

// Fails the current test where `run`, a processor's expect_cases for one case, reports no failure
// with the text that a check names, or reports one where the check names none.
void expect_harness_checks(std::span<const HarnessCheck> checks,
                           const std::function<void(const InstructionCase&)>& run);

template <typename Arch>
class CaseRunner {
 public:
  using Machine = typename Arch::Machine;
  using Options = typename Arch::Options;
  using Env = decltype(Machine::env);

  static void set_state(Machine& machine, std::string_view state) {
    for (const StateItem& item : parse(state)) assign(machine, item);
  }

  static void expect_state(const Machine& machine, std::string_view state) {
    for (const StateItem& item : parse(state)) {
      const bool storage = item.kind == '@';
      const std::string wanted = storage ? item.value : fmt::format("{:X}", item.number());
      const std::string found = storage ? machine.hex(item.address(), wanted.size() / 2)
                                        : fmt::format("{:X}", read_number(machine.env, item));
      if (strcasecmp(found.c_str(), wanted.c_str()) != 0) {
        ADD_FAILURE() << item.name << " is " << found << ", not " << wanted;
      }
    }
  }

  static void expect_cases(std::initializer_list<InstructionCase> cases,
                           decltype(Options::storage_size) storage_size) {
    for (const InstructionCase& each : cases) {
      const std::vector<uint8_t> code = assemble(each.source, Machine::kOrigin);
      Machine expected({.storage_size = storage_size});
      expected.load(code);
      set_state(expected, each.before);
      set_state(expected, each.changes);

      const auto check = [&](Options way, bool filled_tlb) {
        SCOPED_TRACE(testing::Message() << each.source << " | " << each.before << " | " << way
                                        << (filled_tlb ? ", TLB filled" : ""));
        way.storage_size = storage_size;
        Machine machine(way);
        machine.load(code);
        set_state(machine, each.before);
        if (filled_tlb) Arch::fill_tlb(machine.env);
        machine.run();
        expect_same_state(machine, expected);
        expect_state(machine, each.changes);
      };
      // Filling the TLB would disturb the reference and change bits that a case is about.
      const bool checks_keys = std::ranges::count(parse(each.changes), 'k', &StateItem::kind) != 0;
      for (const Options& way : kEveryWayOf<Options>) {
        check(way, false);
        if (way.fast_paths && !checks_keys) check(way, true);
      }
    }
  }

 private:
  static std::vector<StateItem> parse(std::string_view state) {
    return parse_state(state, Arch::kWords, Arch::kLeftAlignedFloats);
  }

  static void assign(Machine& machine, const StateItem& item) {
    Env& env = machine.env;
    if (item.name == "cc") {
      env.cc.set(item.number());
    } else if (item.name == "fpc") {
      env.fpc = item.number();
    } else if (item.name == "ia") {
      env.psw.address = item.number();
    } else if (item.name == "pgm") {
      env.int_pgm_code = static_cast<decltype(env.int_pgm_code)>(item.number());
    } else if (item.name == "ilen") {
      env.int_pgm_ilen = item.number();
    } else if (item.kind == '@') {
      machine.write_hex(item.address(), item.value);
    } else if (item.kind == 'r') {
      env.gpr.at(item.index()) = item.number();
    } else if (item.kind == 'f') {
      env.fpr.at(item.index()) = item.number();
    } else if (item.kind == 'c') {
      env.cregs.at(item.index()) = item.number();
    } else if (!Arch::assign(machine, item)) {
      throw std::invalid_argument("no state is called " + item.name);
    }
  }

  static uint64_t read_number(const Env& env, const StateItem& item) {
    if (item.name == "cc") return env.cc.get();
    if (item.name == "fpc") return env.fpc;
    if (item.name == "ia") return env.psw.address;
    if (item.name == "pgm") return static_cast<uint16_t>(env.int_pgm_code);
    if (item.name == "ilen") return env.int_pgm_ilen;
    if (item.kind == 'r') return env.gpr.at(item.index());
    if (item.kind == 'f') return env.fpr.at(item.index());
    if (item.kind == 'c') return env.cregs.at(item.index());
    if (const auto found = Arch::read(env, item)) return *found;
    throw std::invalid_argument("no state is called " + item.name);
  }

  static std::string describe_registers(const Env& env) {
    std::string text = fmt::format("pgm={:X} cc={} fpc={:X}",
                                   static_cast<unsigned>(env.int_pgm_code), env.cc.get(), env.fpc);
    for (unsigned r = 0; r < 16; ++r) {
      if (env.gpr[r] != 0) text += fmt::format(" r{}={:X}", r, env.gpr[r]);
      if (env.fpr[r] != 0) text += fmt::format(" f{}={:016X}", r, env.fpr[r]);
      if constexpr (requires { env.aregs; }) {
        if (env.aregs[r] != 0) text += fmt::format(" a{}={:X}", r, env.aregs[r]);
      }
    }
    return text;
  }

  static void expect_same_state(const Machine& actual, const Machine& expected) {
    EXPECT_EQ(describe_registers(actual.env), describe_registers(expected.env));
    expect_same_storage(actual.env.storage, expected.env.storage);
  }
};

}  // namespace tormel::engine::s370x
