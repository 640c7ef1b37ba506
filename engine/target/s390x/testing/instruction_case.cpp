#include "engine/target/s390x/testing/instruction_case.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/storage_keys.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

struct Assignment {
  std::string name;
  std::string value;

  // Of a name that is a letter and a number; 0 for the others.
  char kind() const {
    static constexpr std::string_view kWords[] = {"cc", "pm", "fpc", "mask", "ia",
                                                  "pgm", "ilen", "px", "teid"};
    return std::ranges::find(kWords, name) != std::end(kWords) ? 0 : name[0];
  }
  unsigned index() const { return std::stoul(name.substr(1)); }
  uint64_t address() const { return std::stoull(name.substr(1), nullptr, 16); }
  uint64_t number() const { return std::stoull(value, nullptr, 16); }
};

std::vector<Assignment> parse(std::string_view state) {
  std::vector<Assignment> assignments;
  std::istringstream words{std::string(state)};
  for (std::string word; words >> word;) {
    std::erase(word, '\'');
    const size_t equals = word.find('=');
    if (equals == std::string::npos) throw std::invalid_argument("no value for " + word);
    assignments.push_back({word.substr(0, equals), word.substr(equals + 1)});
  }
  return assignments;
}

void assign(TestMachine& machine, const Assignment& item) {
  CpuState& env = machine.env;
  if (item.name == "cc") {
    env.cc.set(item.number());
  } else if (item.name == "pm") {
    env.psw.mask = (env.psw.mask & ~kPswProgramMask) | item.number() << kPswProgramMaskShift;
  } else if (item.name == "fpc") {
    env.fpc = item.number();
  } else if (item.name == "mask") {
    machine.set_mask(item.number());
  } else if (item.name == "ia") {
    env.psw.address = item.number();
  } else if (item.name == "pgm") {
    env.int_pgm_code = static_cast<ProgramCode>(item.number());
  } else if (item.name == "ilen") {
    env.int_pgm_ilen = item.number();
  } else if (item.name == "px") {
    env.prefix = item.number();
  } else if (item.name == "teid") {
    env.translation_exception_id = item.number();
  } else if (item.kind() == '@') {
    machine.write_hex(item.address(), item.value);
  } else if (item.kind() == 'k') {
    s390_set_key(env, item.address(), item.number());
  } else if (item.kind() == 'r') {
    env.gpr.at(item.index()) = item.number();
  } else if (item.kind() == 'f') {
    env.fpr.at(item.index()) = item.number();
  } else if (item.kind() == 'c') {
    env.cregs.at(item.index()) = item.number();
  } else if (item.kind() == 'a') {
    env.aregs.at(item.index()) = item.number();
  } else {
    throw std::invalid_argument("no state is called " + item.name);
  }
}

uint64_t read_number(const CpuState& env, const Assignment& item) {
  if (item.name == "cc") return env.cc.get();
  if (item.name == "pm") return env.psw.program_mask();
  if (item.name == "fpc") return env.fpc;
  if (item.name == "mask") return s390_psw_mask(env);
  if (item.name == "ia") return env.psw.address;
  if (item.name == "pgm") return static_cast<uint16_t>(env.int_pgm_code);
  if (item.name == "ilen") return env.int_pgm_ilen;
  if (item.name == "px") return env.prefix;
  if (item.name == "teid") return env.translation_exception_id;
  if (item.kind() == 'k') return s390_get_key(env, item.address());
  if (item.kind() == 'r') return env.gpr.at(item.index());
  if (item.kind() == 'f') return env.fpr.at(item.index());
  if (item.kind() == 'c') return env.cregs.at(item.index());
  if (item.kind() == 'a') return env.aregs.at(item.index());
  throw std::invalid_argument("no state is called " + item.name);
}

std::string describe_registers(const CpuState& env) {
  std::string text = fmt::format("pgm={:X} cc={} fpc={:X}", static_cast<unsigned>(env.int_pgm_code),
                                 env.cc.get(), env.fpc);
  for (unsigned r = 0; r < 16; ++r) {
    if (env.gpr[r] != 0) text += fmt::format(" r{}={:X}", r, env.gpr[r]);
    if (env.fpr[r] != 0) text += fmt::format(" f{}={:016X}", r, env.fpr[r]);
    if (env.aregs[r] != 0) text += fmt::format(" a{}={:X}", r, env.aregs[r]);
  }
  return text;
}

void expect_same_state(const TestMachine& actual, const TestMachine& expected) {
  EXPECT_EQ(describe_registers(actual.env), describe_registers(expected.env));
  const auto storage = actual.env.storage;
  if (std::memcmp(storage.data(), expected.env.storage.data(), storage.size()) == 0) return;
  const uint64_t address =
      std::ranges::mismatch(storage, expected.env.storage).in1 - storage.begin();
  const uint64_t length = std::min<uint64_t>(32, storage.size() - address);
  ADD_FAILURE() << fmt::format("@{:X} is {}, not {}", address, actual.hex(address, length),
                               expected.hex(address, length));
}

// Caches every access that the PSW allows. Stores are cached only for frames marked as changed.
void fill_tlb(CpuState& env) {
  s390_key_mark_range(env, 0, env.storage.size(), s370x::Access::kStore);
  for (uint64_t page = 0; page < env.storage.size(); page += kPageSize) {
    try {
      translate_access(env, current_path(env), page, s370x::Access::kLoad);
    } catch (const ProgramException&) {
      // Not accessible: the run meets the exception on its own.
    }
  }
}

}  // namespace

void set_state(TestMachine& machine, std::string_view state) {
  for (const Assignment& item : parse(state)) assign(machine, item);
}

void expect_state(const TestMachine& machine, std::string_view state) {
  for (const Assignment& item : parse(state)) {
    const bool storage = item.kind() == '@';
    const std::string wanted = storage ? item.value : fmt::format("{:X}", item.number());
    const std::string found = storage ? machine.hex(item.address(), wanted.size() / 2)
                                      : fmt::format("{:X}", read_number(machine.env, item));
    if (strcasecmp(found.c_str(), wanted.c_str()) != 0) {
      ADD_FAILURE() << item.name << " is " << found << ", not " << wanted;
    }
  }
}

void expect_cases(std::initializer_list<InstructionCase> cases, uint64_t storage_size) {
  for (const InstructionCase& each : cases) {
    const std::vector<uint8_t> code = assemble(each.source, TestMachine::kOrigin);
    TestMachine expected({.storage_size = storage_size});
    expected.load(code);
    set_state(expected, each.before);
    set_state(expected, each.changes);

    const auto check = [&](MachineOptions way, bool filled_tlb) {
      SCOPED_TRACE(testing::Message() << each.source << " | " << each.before << " | " << way
                                      << (filled_tlb ? ", TLB filled" : ""));
      way.storage_size = storage_size;
      TestMachine machine(way);
      machine.load(code);
      set_state(machine, each.before);
      if (filled_tlb) fill_tlb(machine.env);
      machine.run();
      expect_same_state(machine, expected);
      expect_state(machine, each.changes);
    };
    // Filling the TLB would disturb the reference and change bits that a case is about.
    const bool checks_keys = std::ranges::count(parse(each.changes), 'k', &Assignment::kind) != 0;
    for (const MachineOptions& way : kEveryWay) {
      check(way, false);
      if (way.fast_paths && !checks_keys) check(way, true);
    }
  }
}

}  // namespace tormel::engine::s390x
