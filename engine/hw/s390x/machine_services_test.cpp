#include "engine/hw/s390x/machine_services.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/hw/s390x/css_rig.h"
#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"
#include "engine/target/s390x/testing/test_machine.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kProgramAt = 0x10000;
constexpr uint64_t kSupervisorMask = kPsw64BitAddressing | kPsw31BitAddressing;

// A processor on the rig's storage, which issues the I/O instructions as a guest would.
class GuestProcessor {
 public:
  GuestProcessor(CssRig& rig, SystemServices& services) {
    GuestMemory& ram = rig.machine().machine().ram();
    env.storage = {ram.data(), ram.size()};
    keys_.resize(ram.size() / kKeyBlockSize);
    env.storage_keys = keys_;
    env.services = &services;
    set_mask(kSupervisorMask);
  }

  void set_mask(uint64_t mask) {
    EXPECT_EQ(s390_install_psw(env, mask, env.psw.address), ProgramCode::kNone);
    psw_changed(env);
  }

  // Runs the program to the SVC behind it; the program interruption that stops it, if any.
  ProgramCode run(std::string_view source) {
    std::vector<uint8_t> code = assemble(source, kProgramAt);
    code.insert(code.end(), {0x0A, 0x00});
    std::copy(code.begin(), code.end(), env.storage.begin() + kProgramAt);
    env.psw.address = kProgramAt;
    while (env.exception == PendingException::kNone) interpret_instruction(env);
    const PendingException exception = std::exchange(env.exception, PendingException::kNone);
    return exception == PendingException::kProgram ? env.int_pgm_code : ProgramCode::kNone;
  }

  CpuState env;

 private:
  std::vector<uint8_t> keys_;
};

class MachineServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.ok());
    device = rig.plug(std::make_unique<ScriptedDevice>(), {{"devno", "fe.0.0100"}});
    sch = device->subchannel();
    guest.env.gpr[1] = sch->sch_id_word();
    // Bases for the control blocks' places.
    guest.env.gpr[8] = kSchibAt;
    guest.env.gpr[9] = kOrbAt;
    guest.env.gpr[10] = kIrbAt;
    guest.env.gpr[11] = 0x3000;
  }

  CssRig rig;
  MachineServices services{rig.machine().machine(), s390_execution_space_identity("es", 3, 1)};
  GuestProcessor guest{rig, services};
  std::unique_ptr<ScriptedDevice> device;
  Subchannel* sch = nullptr;
};

// The channel program runs, its interruption is taken by TPI into the prefix area, and TSCH
// stores the status: all as the guest's instructions ask.
TEST_F(MachineServicesTest, RunsAChannelProgramFromGuestInstructions) {
  device->script[0x01] = {{.result = 0}};
  ASSERT_EQ(guest.run("stsch 0(8)"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  Schib schib = load_schib(rig.at(kSchibAt));
  schib.pmcw.flags |= kPmcwEnabled;
  schib.pmcw.intparm = 0xABCD0001;
  store(rig.at(kSchibAt), schib);
  rig.ccw1(kCcwsAt, 0x01, 0, 4, kDataAt);
  store(rig.at(kOrbAt), Orb{.intparm = 0xCAFE0001,
                            .ctrl0 = kOrbFormat1,
                            .lpm = 0xFF,
                            .cpa = static_cast<uint32_t>(kCcwsAt)});

  ASSERT_EQ(guest.run("msch 0(8); ssch 0(9)"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  // No subclass is enabled in CR6, so TPI finds nothing.
  ASSERT_EQ(guest.run("tpi 0"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  EXPECT_TRUE(services.io_interruption_pending(0x80));  // subclass 0, as MSCH left it
  guest.env.cregs[6] = 0xFF000000;
  ASSERT_EQ(guest.run("tpi 0"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 1u);
  EXPECT_EQ(load_be<uint32_t>(rig.at(0xB8)), sch->sch_id_word());
  EXPECT_EQ(load_be<uint32_t>(rig.at(0xBC)), 0xCAFE0001u);

  // A second interruption goes to the prefix area, which lies where the prefix puts it.
  device->script[0x01] = {{.result = 0}};
  ASSERT_EQ(guest.run("tsch 0(10)"), ProgramCode::kNone);
  ASSERT_EQ(guest.run("ssch 0(9)"), ProgramCode::kNone);
  guest.env.prefix = 0x40000;
  ASSERT_EQ(guest.run("tpi 0"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 1u);
  EXPECT_EQ(load_be<uint32_t>(rig.at(0x40000 + 0xB8)), sch->sch_id_word());
  EXPECT_EQ(load_be<uint32_t>(rig.at(0x40000 + 0xC0)) & 0x38000000, 0u);  // subclass 0
  guest.env.prefix = 0;

  ASSERT_EQ(guest.run("tsch 0(10)"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  const Scsw scsw = load_scsw(rig.at(kIrbAt));
  EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
  EXPECT_EQ(device->calls.size(), 2u);
}

// What the processor checks before the channel subsystem sees the instruction.
TEST_F(MachineServicesTest, ChecksOperandsFirst) {
  const struct {
    const char* source;
    uint64_t gr1;
    ProgramCode code;
  } kCases[] = {
      {"stsch 2(8)", 0, ProgramCode::kSpecification},
      {"stsch 0(8)", 0x00000100, static_cast<ProgramCode>(0x15)},
      {"tsch 0(2)", 0, ProgramCode::kAddressing},
      {"hsch", 0x00080000, static_cast<ProgramCode>(0x15)},
      {"tpi 2(10)", 0, ProgramCode::kSpecification},
      {".insn rre,0xb25f0000,2,0", 0, ProgramCode::kSpecification},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.source);
    guest.env.gpr[1] = test.gr1 != 0 ? test.gr1 : sch->sch_id_word();
    guest.env.gpr[2] = test.source[0] == '.' ? 0x6008 : rig.machine().machine().ram().size() - 8;
    EXPECT_EQ(guest.run(test.source), test.code);
  }
  // A protected operand is refused before the subchannel is touched.
  guest.env.gpr[1] = sch->sch_id_word();
  s390_set_key(guest.env, 0x5000, 0x30);
  guest.set_mask(kSupervisorMask | uint64_t{2} << 52);
  EXPECT_EQ(guest.run("stsch 0(8)"), ProgramCode::kProtection);
}

// An operand across the end of the prefix area lies in two frames that are not adjacent in
// absolute storage; the channel subsystem still reads and writes it whole.
TEST_F(MachineServicesTest, AnOperandInFramesApartIsStoredAndFetchedWhole) {
  constexpr uint64_t kPrefix = 0x40000;
  ASSERT_EQ(guest.run("stsch 0(8)"), ProgramCode::kNone);
  const std::vector<uint8_t> whole(rig.at(kSchibAt), rig.at(kSchibAt) + kSchibSize);
  guest.env.prefix = kPrefix;
  guest.env.gpr[7] = 0x1FF0;  // 16 bytes in the prefix area, the rest in absolute 0x2000
  ASSERT_EQ(guest.run("stsch 0(7)"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  std::vector<uint8_t> split(rig.at(kPrefix + 0x1FF0), rig.at(kPrefix + 0x2000));
  split.insert(split.end(), rig.at(0x2000), rig.at(0x2000) + kSchibSize - 16);
  EXPECT_EQ(split, whole);
  // Enabled in the first piece, and read by MSCH from the two.
  rig.at(kPrefix + 0x1FF0)[5] |= kPmcwEnabled;
  ASSERT_EQ(guest.run("msch 0(7)"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  EXPECT_NE(sch->schib.pmcw.flags & kPmcwEnabled, 0);
}

TEST_F(MachineServicesTest, AnswersForSubchannelsThatAreNotThere) {
  guest.env.gpr[1] = 0x0001FFFF;
  ASSERT_EQ(guest.run("stsch 0(8)"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 3u);
  ASSERT_EQ(guest.run("xsch"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 3u);
  guest.env.gpr[1] = sch->sch_id_word();
  rig.enable(*sch);
  ASSERT_EQ(guest.run("xsch"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 2u);
  ASSERT_EQ(guest.run("stcrw 0(11)"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 1u);
}

// RCHP of the device's path ends in a channel report that STCRW stores; a path not installed is
// cc 3, and a GR1 with more than a path is an operand exception.
TEST_F(MachineServicesTest, ResetChannelPathAndStoreChannelReportWord) {
  const uint8_t chpid = sch->schib.pmcw.chpid[0];
  guest.env.gpr[1] = 0xFF;
  ASSERT_EQ(guest.run("rchp"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 3u);
  guest.env.gpr[1] = 0x100 | chpid;
  EXPECT_EQ(guest.run("rchp"), static_cast<ProgramCode>(0x15));
  guest.env.gpr[1] = chpid;
  ASSERT_EQ(guest.run("rchp"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  EXPECT_TRUE(services.channel_report_pending());
  ASSERT_EQ(guest.run("stcrw 0(11)"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  EXPECT_EQ(load_be<uint32_t>(rig.at(0x3000)), 0x44020000u | chpid);
  ASSERT_EQ(guest.run("stcrw 0(11)"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 1u);
  EXPECT_EQ(load_be<uint32_t>(rig.at(0x3000)), 0u);
}

// CHSC answers in the response block behind the request; SIGA finds no QDIO adapter here.
TEST_F(MachineServicesTest, ChannelSubsystemCallAndSignalAdapter) {
  store_be<uint16_t>(rig.at(kChscAt), 0x0010);
  store_be<uint16_t>(rig.at(kChscAt + 2), 0x7777);
  guest.env.gpr[2] = kChscAt;
  ASSERT_EQ(guest.run(".insn rre,0xb25f0000,2,0"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  EXPECT_NE(load_be<uint16_t>(rig.at(kChscAt + 0x10 + 2)), 0u);  // a response code
  guest.env.gpr[0] = 0;
  ASSERT_EQ(guest.run("siga 0"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 3u);
}

// SERVICE CALL reaches the service processor, whose completion is a service signal.
TEST_F(MachineServicesTest, ServiceCallReachesTheServiceProcessor) {
  constexpr uint64_t kSccb = 0x20000;
  store_be<uint16_t>(rig.at(kSccb), 0x1000);
  guest.env.gpr[3] = kSclpReadScpInfo;
  guest.env.gpr[4] = kSccb;
  ASSERT_EQ(guest.run(".insn rre,0xb2200000,3,4"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.cc.get(), 0u);
  EXPECT_EQ(load_be<uint16_t>(rig.at(kSccb + 6)), kSclpNormalReadCompletion);
  EXPECT_EQ(services.take_service_signal(), kSccb);
}

TEST_F(MachineServicesTest, DiagnoseReachesTheIplBlockAndVirtio) {
  // Store the IPL block: none is set without a boot device.
  guest.env.gpr[4] = 0x30000;
  guest.env.gpr[6] = kDiagStoreIplb;
  ASSERT_EQ(guest.run("diag 4,6,0x308"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.gpr[5], kDiagResponseNoIplb);
  // A virtio notification for a subchannel that is no virtio device.
  guest.env.gpr[1] = 3;
  guest.env.gpr[2] = sch->sch_id_word();
  ASSERT_EQ(guest.run("diag 2,4,0x500"), ProgramCode::kNone);
  EXPECT_EQ(guest.env.gpr[2], static_cast<uint64_t>(-EINVAL));
  EXPECT_EQ(guest.run("diag 0,0,0x123"), ProgramCode::kSpecification);
}

}  // namespace
}  // namespace tormel::engine::s390x
