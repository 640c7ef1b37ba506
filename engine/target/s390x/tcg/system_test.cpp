/*
 * Runs short programs of the system instructions and checks the registers, storage, condition code
 * and program interruption they leave. Cases that need no machine go through expect_cases. The
 * others go through run_with_services, which points env.services at a stub: the test sets the
 * stub's answers before the run, then compares the strings the stub logged and the final state.
 * The facility tests skip execution and hold the facility table against the decoder and the
 * instruction rows.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/target/s390x/tcg/control_fixture.h"
#include "engine/target/s390x/tcg/facilities.h"
#include "engine/target/s390x/tcg/instruction_table.h"
#include "engine/target/s390x/tcg/system_services.h"
#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// Records what the instructions ask and answers as the test sets it.
class StubServices final : public SystemServices {
 public:
  // The subchannel methods log a short name and GR1 in hex; the operand's host pointer is neither
  // logged nor followed.
  ServiceAnswer start_subchannel(uint32_t gr1, const uint8_t*) override {
    return record(fmt::format("ssch {:x}", gr1));
  }
  ServiceAnswer test_subchannel(uint32_t gr1, uint8_t*) override {
    return record(fmt::format("tsch {:x}", gr1));
  }
  ServiceAnswer store_subchannel(uint32_t gr1, uint8_t*) override {
    return record(fmt::format("stsch {:x}", gr1));
  }
  ServiceAnswer modify_subchannel(uint32_t gr1, const uint8_t*) override {
    return record(fmt::format("msch {:x}", gr1));
  }
  ServiceAnswer clear_subchannel(uint32_t gr1) override {
    return record(fmt::format("csch {:x}", gr1));
  }
  ServiceAnswer halt_subchannel(uint32_t gr1) override {
    return record(fmt::format("hsch {:x}", gr1));
  }
  ServiceAnswer resume_subchannel(uint32_t gr1) override {
    return record(fmt::format("rsch {:x}", gr1));
  }
  ServiceAnswer cancel_subchannel(uint32_t gr1) override {
    return record(fmt::format("xsch {:x}", gr1));
  }
  ServiceAnswer channel_subsystem_call(uint64_t request) override {
    return record(fmt::format("chsc {:x}", request));
  }
  ServiceAnswer signal_adapter(uint64_t& gr0, uint64_t gr1, uint64_t gr2, uint64_t gr3) override {
    // The request is logged before gr0 changes, so the log shows the value that came in while the
    // caller gets 0x77 back.
    const ServiceAnswer result =
        record(fmt::format("siga {:x} {:x} {:x} {:x}", gr0, gr1, gr2, gr3));
    gr0 = 0x77;
    return result;
  }
  std::optional<IoInterruptionWords> take_io_interruption(uint8_t isc_mask) override {
    requests.push_back(fmt::format("tpi {:02x}", isc_mask));
    // The exchange hands the interruption out once and leaves nothing pending for the next call.
    // The mask is logged but does not filter.
    return std::exchange(pending_io, std::nullopt);
  }
  // Only looks: the interruption stays pending, and the question is not logged.
  bool io_interruption_pending(uint8_t) const override { return pending_io.has_value(); }
  std::optional<uint32_t> take_service_signal() override { return std::nullopt; }
  ServiceAnswer service_call(uint32_t command, uint64_t sccb) override {
    // The command is padded to eight digits and the address is not, as in "servc 00020001 7000".
    return record(fmt::format("servc {:08x} {:x}", command, sccb));
  }
  DiagnoseAnswer diagnose(const CpuState& env, uint16_t code, unsigned r1, unsigned r3) override {
    // Logs the contents of R1, R3 and GR2, not the register numbers: DIAG 4,6 with GR4 = 1000, GR6
    // = 5 and GR2 = 0 gives "1000 5 0" after the code.
    requests.push_back(
        fmt::format("diag {:x} {:x} {:x} {:x}", code, env.gpr[r1], env.gpr[r3], env.gpr[2]));
    return diagnose_answer;
  }
  SigpResult signal_processor(CpuState& sender, uint16_t address, SigpOrder order,
                              uint64_t parameter) override {
    // Sender first, then target, order and parameter, all in hex.
    requests.push_back(fmt::format("sigp {:x} {:x} {:x} {:x}", sender.cpu_address, address,
                                   static_cast<unsigned>(order), parameter));
    return sigp_answer;
  }
  const SystemIdentity& identity() const override { return identity_; }
  void purge_other_tlbs(const CpuState&, const TlbPurge&) override { requests.push_back("purge"); }
  void rearm_other_comparators(const CpuState&) override { requests.push_back("rearm"); }
  ServiceAnswer reset_channel_path(uint8_t chpid) override {
    return record(fmt::format("rchp {:x}", chpid));
  }
  std::optional<uint32_t> take_channel_report() override {
    // Logged even when no report is pending; a pending one is handed out once.
    requests.push_back("stcrw");
    return std::exchange(channel_report, std::nullopt);
  }
  bool channel_report_pending() const override { return channel_report.has_value(); }
  // Leaves the report in place, so the condition holds until take_channel_report removes it.
  bool take_channel_report_condition() override { return channel_report.has_value(); }

  // Shared by every method that goes through record; the default is cc 0 without an interruption.
  ServiceAnswer answer;
  DiagnoseAnswer diagnose_answer;
  SigpResult sigp_answer;
  std::optional<IoInterruptionWords> pending_io;
  std::optional<uint32_t> channel_report;
  // The requests in call order. Comparing the whole vector also shows that nothing else was
  // logged.
  std::vector<std::string> requests;

 private:
  ServiceAnswer record(std::string request) {
    requests.push_back(std::move(request));
    return answer;
  }

  // The STSI test finds this 7 again, as 0007 in one block and as the last digit of a
  // sixteen-digit field in the other.
  SystemIdentity identity_ = s390_execution_space_identity("lpar7", 7, 2);
};

// A program run in every way against its own stub, which `prepare` sets up.
template <typename Prepare, typename Check>
void run_with_services(std::string_view source, std::string_view before, Prepare prepare,
                       Check check) {
  // Each way gets a fresh stub and machine, so neither logged requests nor answers already taken
  // carry over to the next.
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << source << " | " << before << " | " << way);
    // Declared before the machine and so destroyed after it: the pointer in env.services stays
    // valid for the machine's whole life.
    StubServices services;
    prepare(services);
    TestMachine machine(way);
    machine.env.services = &services;
    machine.load(source);
    set_state(machine, before);
    const ProgramCode code = machine.run();
    check(machine, services, code);
  }
}

// Sixteen digits for each doubleword, so a prefix of the string is a prefix of the stored list.
std::string list_hex(const FacilityList& list) {
  return fmt::format("{:016X}{:016X}", list[0], list[1]);
}

TEST(S390Facilities, TheTableIsWellFormed) {
  std::set<unsigned> bits;
  for (const Facility& facility : s390_facility_table()) {
    // The list has two doublewords, so the highest bit that fits is 127.
    EXPECT_LT(facility.bit, 64 * kFacilityDoublewords);
    // insert reports false for a bit already in the set, which catches a facility listed twice.
    EXPECT_TRUE(bits.insert(facility.bit).second) << "facility " << unsigned{facility.bit};
    for (const uint16_t opcode : facility.opcodes) {
      // An opcode that no decoder forms could never have a row.
      std::vector<uint8_t> bytes = encode_without_operands(opcode);
      // An instruction has at most six bytes; the added zeros give instruction_text eight behind
      // the bare pointer.
      bytes.resize(8);
      EXPECT_EQ(opcode_of(instruction_text(bytes.data())), opcode)
          << fmt::format("facility {} opcode {:04x}", facility.bit, opcode);
    }
  }
}

// No facility is reported whose instructions the table lacks, and those of this family are.
TEST(S390Facilities, ReportsOnlyWhatTheTableHas) {
  const FacilityList& installed = s390_installed_facilities();
  for (const Facility& facility : s390_facility_table()) {
    // A facility that is not installed may lack rows, so it is passed over.
    if (!s390_facility_bit(installed, facility.bit)) continue;
    for (const uint16_t opcode : facility.opcodes) {
      EXPECT_NE(find_row(opcode), nullptr)
          << fmt::format("facility {} ({}) lacks {:04x}", facility.bit, facility.name, opcode);
    }
  }
  // z/Architecture active, DAT enhancement, STFLE, EDAT-1, sense running status, conditional SSKE,
  // IPTE range, extended translation 2 and 3 and their enhancements, store clock fast, parsing
  // enhancement, local TLB clearing.
  for (const unsigned bit : {2, 3, 7, 8, 9, 10, 13, 16, 22, 24, 25, 26, 30, 51}) {
    EXPECT_TRUE(s390_has_facility(bit)) << bit;
  }
  EXPECT_FALSE(s390_has_facility(73));   // transactional execution
  EXPECT_FALSE(s390_has_facility(129));  // vector
}

// Takes the place of the row lookup and claims a row for every opcode but that of STFLE.
bool all_but_stfle(uint16_t opcode) { return opcode != 0xB2B0; }

TEST(S390Facilities, AMissingRowWithholdsItsFacility) {
  const FacilityList list = s390_facilities(all_but_stfle);
  // Facility 7 needs the withheld opcode and goes; facility 8 does not and stays.
  EXPECT_FALSE(s390_facility_bit(list, 7));
  EXPECT_TRUE(s390_facility_bit(list, 8));
  // Bits count from the left, so the 1 << 61 expected below is facility 63 - 61 = 2.
  const FacilityList none = s390_facilities([](uint16_t) { return false; });
  // Only the facility that brings no instructions is left.
  EXPECT_EQ(list_hex(none), list_hex({uint64_t{1} << 61, 0}));
}

TEST(S390System, StoresTheFacilityList) {
  // The expected text comes from the installed list itself, so the cases hold when a facility is
  // added.
  const FacilityList& list = s390_installed_facilities();
  const std::string whole = list_hex(list);
  const std::string first = whole.substr(0, 16);
  // GR0 = 1 offers two doublewords, exactly what the list needs, so it comes back unchanged with
  // cc 0.
  const std::string room_for_all = "@800=" + whole + " r0=1 cc=0";
  const std::string room_for_one = "@800=" + first + " r0=1 cc=3";
  // A low byte of 0 offers one doubleword: half the list is stored and the low byte becomes 1,
  // while the left 56 bits of GR0 stay. 804 is no doubleword boundary, hence the specification
  // exception.
  expect_cases({
      {"stfle 0x800", "r0=1", room_for_all},
      {"stfle 0x800", "r0=FFFFFFFF'FFFFFF00", "@800=" + first + " r0=FFFFFFFF'FFFFFF01 cc=3"},
      {"stfle 0x800", "r0=0", room_for_one},
      {"stfle 0x804", "", "pgm=6"},
      {"stfl 0", "", "@C8=" + first.substr(0, 8)},
  });
}

TEST(S390System, StoresSystemInformation) {
  run_with_services(
      "stsi 0(3)", "r0=10000001 r1=1 r3=3000", [](StubServices&) {},
      [](TestMachine& machine, StubServices&, ProgramCode code) {
        EXPECT_EQ(code, ProgramCode::kNone);
        // "TORMEL" in EBCDIC, then the partition's sequence number.
        expect_state(machine, "cc=0 r0=10000001 @3020=E3D6D9D4C5D3");
        expect_state(machine, "@3050=F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F7");
      });
  run_with_services(
      "stsi 0(3)", "r0=20000002 r1=2 r3=3000", [](StubServices&) {},
      [](TestMachine& machine, StubServices&, ProgramCode) {
        expect_state(machine, "cc=0 @3020=0007 @302C=D3D7C1D9F7404040");
      });
  // Function code 0 puts level 2 into the leftmost digit of GR0's right word and keeps the left
  // word. Function code 3 gets cc 3. 3008 is not on a 4 KiB boundary, and 100 in GR0 sets a bit
  // outside the function code and selector; both end in a specification exception.
  expect_cases({
      {"stsi 0(3)", "r3=3000 r0=FFFFFFFF'00000000", "r0=FFFFFFFF'20000000 cc=0"},
      {"stsi 0(3)", "r3=3000 r0=30000000 r1=2 cc=1", "cc=3"},
      {"stsi 8(3)", "r3=3000 r0=10000001 r1=1", "pgm=6"},
      {"stsi 0(3)", "r3=3000 r0=10000100 r1=1", "pgm=6"},
  });
}

TEST(S390System, ExtractsNoCacheAttributes) {
  // The attribute is the address shifted right by six: 0x40 gives 1 and 0x81 gives 2, both
  // unavailable. Attribute 0 clears the old 5.
  expect_cases({
      {"ecag 1,0,0", "r1=5", "r1=0"},
      {"ecag 1,0,0x40", "", "r1=FFFFFFFF'FFFFFFFF"},
      {"ecag 1,0,0x81(2)", "r2=0", "r1=FFFFFFFF'FFFFFFFF"},
  });
}

TEST(S390System, SignalsProcessors) {
  // The address 12 + 100 = 112 keeps its low byte, order 12. R1 is 2, so the parameter comes from
  // GR3, and the status replaces only the right word of GR2.
  run_with_services(
      "sigp 2,5,0x12(6)", "r2=FFFFFFFF'00000000 r3=ABCD r5=1 r6=100",
      [](StubServices& services) { services.sigp_answer = {.cc = 1, .status = 0x200}; },
      [](TestMachine& machine, StubServices& services, ProgramCode code) {
        EXPECT_EQ(code, ProgramCode::kNone);
        EXPECT_EQ(services.requests, std::vector<std::string>{"sigp 0 1 12 abcd"});
        expect_state(machine, "cc=1 r2=FFFFFFFF'00000200");
      });
  run_with_services(
      "sigp 3,5,3", "r3=77 r5=1", [](StubServices&) {},
      [](TestMachine& machine, StubServices& services, ProgramCode) {
        // An odd R1 holds the parameter itself; cc 0 leaves it alone.
        EXPECT_EQ(services.requests, std::vector<std::string>{"sigp 0 1 3 77"});
        expect_state(machine, "cc=0 r3=77");
      });
  // Alone, the processor finds no other.
  expect_cases({{"sigp 2,5,3", "r5=1", "cc=3"}});
}

TEST(S390System, Diagnose) {
  // The odd-register answer lands in GR5, next to R1 = 4.
  run_with_services(
      "diag 4,6,0x308", "r4=1000 r6=5",
      [](StubServices& services) { services.diagnose_answer.odd_register = 1; },
      [](TestMachine& machine, StubServices& services, ProgramCode code) {
        EXPECT_EQ(code, ProgramCode::kNone);
        EXPECT_EQ(services.requests, std::vector<std::string>{"diag 308 1000 5 0"});
        expect_state(machine, "r5=1");
      });
  // R1 is GR2 here, so 10000 is logged twice before the answer overwrites it.
  run_with_services(
      "diag 2,4,0x500", "r2=10000 r4=3",
      [](StubServices& services) { services.diagnose_answer.gr2 = 0xFFFFFFFFFFFFFFEA; },
      [](TestMachine& machine, StubServices& services, ProgramCode) {
        EXPECT_EQ(services.requests, std::vector<std::string>{"diag 500 10000 3 10000"});
        expect_state(machine, "r2=FFFFFFFF'FFFFFFEA");
      });
  run_with_services(
      "diag 0,0,0x258", "",
      [](StubServices& services) { services.diagnose_answer.program_interruption = 6; },
      [](TestMachine&, StubServices&, ProgramCode code) {
        EXPECT_EQ(code, ProgramCode::kSpecification);
      });
  // The yields ask nothing of the machine.
  run_with_services(
      "diag 0,0,0x44; diag 0,0,0x9C", "", [](StubServices&) {},
      [](TestMachine&, StubServices& services, ProgramCode code) {
        EXPECT_EQ(code, ProgramCode::kNone);
        EXPECT_TRUE(services.requests.empty());
      });
  // With no machine, 0x308 is a specification exception, but 0x44 still completes because it
  // returns before the machine is looked for.
  expect_cases({
      {"diag 0,0,0x308", "", "pgm=6"},
      {"diag 0,0,0x44", "", ""},
  });
}

TEST(S390System, ServiceCallTakesARealAddress) {
  // Real 1000 lies in the first 8 KiB, which prefixing moves to 6000, so the stub sees 7000. The
  // left word of GR1 is not part of the command.
  run_with_services(
      ".insn rre,0xb2200000,1,2", "px=6000 r1=FFFFFFFF'00020001 r2=1000",
      [](StubServices& services) { services.answer = {.cc = 2}; },
      [](TestMachine& machine, StubServices& services, ProgramCode code) {
        EXPECT_EQ(code, ProgramCode::kNone);
        EXPECT_EQ(services.requests, std::vector<std::string>{"servc 00020001 7000"});
        expect_state(machine, "cc=2");
      });
  // The stub ignores the address; its answer alone makes the interruption.
  run_with_services(
      ".insn rre,0xb2200000,1,2", "r1=00020001 r2=1004",
      [](StubServices& services) { services.answer = {.program_interruption = 6}; },
      [](TestMachine&, StubServices&, ProgramCode code) {
        EXPECT_EQ(code, ProgramCode::kSpecification);
      });
}

}  // namespace
}  // namespace tormel::engine::s390x
