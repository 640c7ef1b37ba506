#include "engine/target/s370x/testing/instruction_case.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/testing/test_machine.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint32_t kStorageSize = 0x10000;

uint64_t number(const std::string& hex) { return std::stoull(hex, nullptr, 16); }

void assign(TestMachine& machine, const std::string& name, std::string value) {
  CpuState& env = machine.env;
  if (name == "cc") {
    env.cc.set(number(value));
  } else if (name == "pm") {
    s370_set_program_mask(env, number(value));
  } else if (name == "fpc") {
    env.fpc = number(value);
  } else if (name == "pgm") {
    env.int_pgm_code = static_cast<ProgramCode>(number(value));
  } else if (name[0] == '@') {
    machine.write_hex(number(name.substr(1)), value);
  } else if (name[0] == 'r') {
    env.gpr.at(std::stoi(name.substr(1))) = number(value);
  } else if (name[0] == 'f') {
    env.fpr.at(std::stoi(name.substr(1))) = number(value.append(16 - value.size(), '0'));
  } else {
    throw std::invalid_argument("no state is called " + name);
  }
}

void apply(TestMachine& machine, std::string_view state) {
  std::string text(state);
  std::erase(text, '\'');
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const size_t equals = word.find('=');
    assign(machine, word.substr(0, equals), word.substr(equals + 1));
  }
}

std::string describe_registers(const CpuState& env) {
  std::string text = fmt::format("pgm={:X} cc={} fpc={:X}", static_cast<unsigned>(env.int_pgm_code),
                                 env.cc.get(), env.fpc);
  for (unsigned r = 0; r < env.fpr.size(); ++r) {
    if (env.gpr[r] != 0) text += fmt::format(" r{}={:X}", r, env.gpr[r]);
    if (env.fpr[r] != 0) text += fmt::format(" f{}={:016X}", r, env.fpr[r]);
  }
  return text;
}

void expect_same_state(const TestMachine& actual, const TestMachine& expected) {
  EXPECT_EQ(describe_registers(actual.env), describe_registers(expected.env));
  const auto storage = actual.env.storage;
  const uint32_t address =
      std::ranges::mismatch(storage, expected.env.storage).in1 - storage.begin();
  const uint32_t length = std::min<uint32_t>(32, kStorageSize - address);
  if (length == 0) return;
  EXPECT_EQ(actual.hex(address, length), expected.hex(address, length))
      << fmt::format("at {:X}", address);
}

}  // namespace

void expect_cases(std::initializer_list<InstructionCase> cases) {
  for (const InstructionCase& each : cases) {
    const std::vector<uint8_t> code = assemble(each.source, TestMachine::kOrigin);
    TestMachine expected({.storage_size = kStorageSize});
    expected.load(code);
    apply(expected, each.before);
    apply(expected, each.changes);
    for (MachineOptions way : kEveryWay) {
      SCOPED_TRACE(testing::Message() << each.source << " | " << each.before << " | " << way);
      way.storage_size = kStorageSize;
      TestMachine machine(way);
      machine.load(code);
      apply(machine, each.before);
      machine.warm(0, kStorageSize);
      machine.run();
      expect_same_state(machine, expected);
    }
  }
}

}  // namespace tormel::engine::s370x
