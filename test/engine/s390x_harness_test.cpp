/*
 * Runs the s390x engine with the harness accelerator, where the test takes the processor's place:
 * it writes guest memory and issues instructions over one socket, and reads statistics over QMP.
 * For a channel program, the CCWs go to 0x2000 and the ORB to 0x1000, then ssch starts it, wait-io
 * takes the interruption and tsch stores the status at 0x4000. The subchannel has to be enabled
 * before that. Other tests boot from a disk, talk to the service processor console, or check that
 * unusable options end the engine with code 1 and a message.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "internal/qmp/client.h"
#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/base/process.h"
#include "test/engine/harness_client.h"
#include "test/engine/running_engine.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The subsystem ID of subchannel 0: the upper half is 0001 and the lower half is the number. The
// harness requests spell it 10000.
constexpr uint32_t kFirstSubchannel = 0x00010000;

// Enables the first subchannel at subclass 3, as a guest does before it starts I/O.
void EnableFirstSubchannel(HarnessClient& harness) {
  ASSERT_EQ(harness.Ask("stsch 10000 5000"), "cc 0");
  // The block is stored, changed and written back, so its other fields keep their values. In byte
  // 4 the subclass is shifted left by 3, which makes 3 into 0x18, and 0x80 in byte 5 is the enable
  // bit.
  std::vector<uint8_t> schib = harness.Read(0x5000, 52);
  schib[4] |= 0x18;
  schib[5] |= 0x80;
  harness.Write(0x5000, schib);
  ASSERT_EQ(harness.Ask("msch 10000 5000"), "cc 0");
}

class HarnessEngineTest : public ::testing::Test {
 protected:
  // The harness option is added as separate words behind those that EngineArguments builds. Its
  // socket lies in the same directory, where the test's HarnessClient opens it once the engine has
  // been started.
  std::vector<std::string> Arguments(std::string_view more, std::string_view machine_options) {
    std::vector<std::string> arguments =
        EngineArguments("s390x", dir_.Path("qmp"), more, machine_options);
    arguments.push_back("-accel");
    arguments.push_back("harness,socket=" + dir_.Path("harness"));
    return arguments;
  }

  TempDir dir_;
};

TEST_F(HarnessEngineTest, TheRealProgramRunsAChannelProgramForTheHarness) {
  RunningEngine engine(Arguments("-device tormel-eckd,devno=fe.0.0100,bootindex=1", ",loadparm=1"),
                       dir_.Path("qmp"));
  HarnessClient harness(dir_.Path("harness"));
  EnableFirstSubchannel(harness);

  // Command 0xE4 is SENSE ID. Flag 0x20 suppresses the incorrect length indication, so an answer
  // shorter than 64 bytes still ends normally.
  harness.Write(0x2000, Ccw1Bytes(0xE4, 0x20, 64, 0x8000));
  harness.Write(0x1000, OrbBytes(0xAABBCCDD, 0x2000));
  ASSERT_EQ(harness.Ask("ssch 10000 1000"), "cc 0");
  // The interruption gives back the subsystem ID, the parameter from the ORB, and a word whose
  // 0x18 is subclass 3 as set in EnableFirstSubchannel.
  EXPECT_EQ(harness.Ask("wait-io 5000"), fmt::format("io {:08x} aabbccdd 18000000",
                                                     kFirstSubchannel));
  ASSERT_EQ(harness.Ask("tsch 10000 4000"), "cc 0");
  const std::vector<uint8_t> scsw = harness.Read(0x4000, 12);
  EXPECT_EQ(scsw[8], 0x0C);  // channel end, device end
  // After FF come the control unit type 2107 with model 00 and the device type 3390 with model 0A.
  EXPECT_THAT(harness.Read(0x8000, 8), ElementsAre(0xFF, 0x21, 0x07, 0x00, 0x33, 0x90, 0x0A, 0x00));
  // Nothing more is pending: the wait runs out.
  EXPECT_EQ(harness.Ask("wait-io 20"), "timeout");
  // The first tsch cleared the status, so the second one finds none pending and gives condition
  // code 1.
  EXPECT_EQ(harness.Ask("tsch 10000 4000"), "cc 1");

  const std::string iplb = harness.Ask("iplb");
  ASSERT_THAT(iplb, StartsWith("ok 000000c8"));
  // Behind "ok " each byte takes two digits, so 3 + 32 is byte 16 of the block, where the load
  // parameter lies: f1 is "1" in EBCDIC and seven blanks, 40, fill the 8 bytes.
  EXPECT_EQ(iplb.substr(3 + 32, 16), "f140404040404040");

  // An ID without 0001 in its upper half is an operand exception, program interruption 0015. The
  // ID 10001 below is well formed but has no subchannel behind it, which gives condition code 3.
  EXPECT_THAT(harness.Ask("ssch 100 1000"), "program 0015");
  EXPECT_THAT(harness.Ask("stsch 10001 5000"), "cc 3");
  EXPECT_THAT(harness.Ask("siga 0 10000 80000000 0"), "cc 3 gr0 0");
  EXPECT_THAT(harness.Ask("launch"), StartsWith("error"));

  // Neither Execution Space query answers under this accelerator.
  EXPECT_THAT(engine.Execute("query-execution-space"), FailsWith(HasSubstr("accelerators only")));
  EXPECT_THAT(engine.Execute("query-execution-space-instructions"),
              FailsWith(HasSubstr("The Execution Space is not emulated")));
}

// The path is fixed to the device with id=fba0. A result that is not an unsigned number becomes
// the largest uint64_t, so the caller's comparison with a small count fails too.
uint64_t Statistic(RunningEngine& engine, const char* name) {
  const json::Value arguments = {{"path", "/machine/peripheral/fba0"}, {"property", name}};
  json::Value result;
  EXPECT_OK(engine.monitor().Execute(Patiently(), "qom-get", &arguments, &result));
  return result.is_number_unsigned() ? result.get<uint64_t>() : ~uint64_t{0};
}

TEST_F(HarnessEngineTest, TheRealProgramWritesAndReadsAnFbaVolume) {
  const std::string volume = dir_.Write("fba.raw", std::string(64 * 512, '\0'));
  RunningEngine engine(
      Arguments("-object iothread,id=io0 -drive if=none,id=d0,format=raw,file=" + volume +
                    " -device tormel-fba,id=fba0,drive=d0,devno=fe.0.0100,iothread=io0",
                ""),
      dir_.Path("qmp"));
  HarnessClient harness(dir_.Path("harness"));
  EnableFirstSubchannel(harness);

  // DEFINE EXTENT over the volume, LOCATE blocks 3 and 4, then WRITE or READ them.
  std::vector<uint8_t> extent(16);
  extent[2] = 0x02;  // 512-byte blocks
  // Blocks count from 0, so 63 is the last of the 64 blocks in the file.
  extent[15] = 63;
  harness.Write(0x3000, extent);
  std::vector<uint8_t> data(1024);
  // The pattern starts 07, 26, 45 and differs from the zeros that fill the volume, so data that
  // was not transferred shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  harness.Write(0x8000, data);
  // The LOCATE parameters ask for 2 blocks from block 3 on, which at 512 bytes each are the 1024
  // bytes of the last CCW. Flag 0x40 chains the first two CCWs to the next one, and the last has
  // no flag, which ends the program.
  const auto program = [&](uint8_t operation, uint8_t command, uint32_t buffer) {
    harness.Write(0x3100, {operation, 0, 0, 2, 0, 0, 0, 3});
    std::vector<uint8_t> ccws = Ccw1Bytes(0x63, 0x40, 16, 0x3000);
    for (const auto& ccw : {Ccw1Bytes(0x43, 0x40, 8, 0x3100), Ccw1Bytes(command, 0, 1024, buffer)}) {
      ccws.insert(ccws.end(), ccw.begin(), ccw.end());
    }
    harness.Write(0x2000, ccws);
    harness.Write(0x1000, OrbBytes(1, 0x2000));
    ASSERT_EQ(harness.Ask("ssch 10000 1000"), "cc 0");
    ASSERT_THAT(harness.Ask("wait-io 5000"), StartsWith("io 00010000"));
    ASSERT_EQ(harness.Ask("tsch 10000 4000"), "cc 0");
    EXPECT_EQ(harness.Read(0x4000 + 8, 1)[0], 0x0C);
  };
  program(5, 0x41, 0x8000);
  // The read goes to another buffer, so the comparison cannot be met by the bytes that the write
  // left at 0x8000.
  program(6, 0x42, 0x9000);
  EXPECT_EQ(harness.Read(0x9000, 1024), data);
  const std::string on_disk = Must(ReadFile(volume)).substr(3 * 512, 1024);
  EXPECT_EQ(std::vector<uint8_t>(on_disk.begin(), on_disk.end()), data);

  EXPECT_EQ(Statistic(engine, "stat-writes"), 1u);
  EXPECT_EQ(Statistic(engine, "stat-reads"), 1u);
  // The write and the read are each deferred once.
  EXPECT_EQ(Statistic(engine, "stat-deferrals"), 2u);
}

// A format-0 CCW, as IPL records hold them.
std::string Ccw0Text(uint8_t cmd, uint8_t flags, uint16_t count, uint32_t cda) {
  // The address has 24 bits here, so `cda` must lie below 16 MB. The list of characters keeps zero
  // bytes, which a C string would end at. For example, a read of 512 bytes to 0x10000 becomes 42
  // 01 00 00 00 00 02 00.
  return {static_cast<char>(cmd), static_cast<char>(cda >> 16), static_cast<char>(cda >> 8),
          static_cast<char>(cda),  static_cast<char>(flags),     '\0',
          static_cast<char>(count >> 8), static_cast<char>(count)};
}

TEST_F(HarnessEngineTest, TheRealProgramLoadsItsFbaBootDiskAtEveryReset) {
  // Block 0: the PSW, DEFINE EXTENT and a TIC to LOCATE and READ of block 1 to 0x10000.
  std::string block0 = std::string("\x00\x08\x00\x00\x80\x01\x00\x00", 8) +
                       Ccw0Text(0x63, 0x40, 16, 0x40) + Ccw0Text(0x08, 0, 0, 0x60);
  // Block 0 is loaded at address 0, so an offset in it is also the address that a CCW uses. The
  // block is padded up to each such address: the extent at 0x40, the LOCATE parameters at 0x58
  // and, straight behind their 8 bytes, the two CCWs at 0x60 to which the TIC leads.
  block0.resize(0x40);
  block0 += std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\0\0\0\x3f", 16);
  block0.resize(0x58);
  block0 += std::string("\x06\0\0\x01\0\0\0\x01", 8);
  block0 += Ccw0Text(0x43, 0x40, 8, 0x58) + Ccw0Text(0x42, 0, 512, 0x10000);
  block0.resize(512);
  std::string block1 = "loaded by the engine's own IPL";
  block1.resize(512, '.');
  std::string image = block0 + block1;
  image.resize(64 * 512);
  const std::string volume = dir_.Write("fba.raw", image);
  RunningEngine engine(
      Arguments("-object iothread,id=io0 -drive if=none,id=d0,format=raw,file=" + volume +
                    " -device tormel-fba,id=fba0,drive=d0,devno=fe.0.0100,bootindex=1,iothread=io0",
                ""),
      dir_.Path("qmp"));
  HarnessClient harness(dir_.Path("harness"));
  const std::vector<uint8_t> expected(block1.begin(), block1.end());
  // Each pass checks one load, then clears the loaded block and resets. The second pass can find
  // the text again only if the reset has read it from the disk anew.
  for (int reset = 0; reset < 2; ++reset) {
    SCOPED_TRACE(reset == 0 ? "at start" : "after system_reset");
    // The 8-byte PSW of block 0 is widened to 16 bytes: the 0x00080000 bit goes, the addressing
    // mode bit 0x80000000 stays, and the address 0x10000 moves to the second half.
    EXPECT_EQ(harness.Ask("ipl-psw"), "ok 0000000080000000 0000000000010000");
    EXPECT_EQ(harness.Read(0x10000, 512), expected);
    // The load stores the subsystem ID of the boot device at 184, here 00010000, with a zero
    // parameter behind it.
    EXPECT_THAT(harness.Read(184, 8), ElementsAre(0, 1, 0, 0, 0, 0, 0, 0));
    // One load defers twice, and the reset does not clear the counter, so the passes expect 2 and
    // then 4.
    EXPECT_EQ(Statistic(engine, "stat-deferrals"), 2u * (reset + 1)) << "on the I/O thread";
    harness.Write(0x10000, std::vector<uint8_t>(512, 0));
    ASSERT_OK(engine.Execute("system_reset"));
  }
}

TEST_F(HarnessEngineTest, TheRealProgramWritesAnEckdTrack) {
  constexpr uint64_t kTrackSize = 56832;
  // The file has room for a 512-byte header and the 15 tracks of one cylinder. It starts as zeros,
  // without any CKD structure.
  const std::string volume =
      dir_.Write("dasd.ckd", std::string(512 + 1 * 15 * kTrackSize, '\0'));
  RunningEngine engine(
      Arguments("-object iothread,id=io0 -drive if=none,id=d0,format=raw,file=" + volume +
                    " -device tormel-eckd,id=dasd0,drive=d0,devno=fe.0.0100,cylinders=1"
                    ",iothread=io0,cache-tracks=4,read-ahead=2",
                ""),
      dir_.Path("qmp"));
  HarnessClient harness(dir_.Path("harness"));
  EnableFirstSubchannel(harness);

  // DEFINE EXTENT over the volume, LOCATE track 3 to format it, WRITE RECORD ZERO, then one record
  // of COUNT KEY AND DATA.
  std::vector<uint8_t> extent(16);
  extent[15] = 14;  // last track: cylinder 0, head 14
  harness.Write(0x3000, extent);
  std::vector<uint8_t> locate(16);
  locate[0] = 3;
  locate[11] = 3;
  harness.Write(0x3100, locate);
  // The count field of record zero names cylinder 0, head 3, record 0, no key and 8 bytes of data,
  // and those 8 zero bytes follow it. That makes the 16 bytes of the CCW.
  harness.Write(0x3200, {0, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string text = "written by a channel program";
  // The same layout for record 1, with the 28 bytes of the text as its data, 36 bytes in all. The
  // length goes into one byte, so the text must stay below 256 characters.
  std::vector<uint8_t> record = {0, 0, 0, 3, 1, 0, 0, static_cast<uint8_t>(text.size())};
  record.insert(record.end(), text.begin(), text.end());
  harness.Write(0x3300, record);
  std::vector<uint8_t> ccws;
  for (const auto& ccw : {Ccw1Bytes(0x63, 0x40, 16, 0x3000), Ccw1Bytes(0x47, 0x40, 16, 0x3100),
                          Ccw1Bytes(0x15, 0x40, 16, 0x3200),
                          Ccw1Bytes(0x1D, 0, static_cast<uint16_t>(record.size()), 0x3300)}) {
    ccws.insert(ccws.end(), ccw.begin(), ccw.end());
  }
  harness.Write(0x2000, ccws);
  harness.Write(0x1000, OrbBytes(1, 0x2000));
  ASSERT_EQ(harness.Ask("ssch 10000 1000"), "cc 0");
  ASSERT_THAT(harness.Ask("wait-io 5000"), StartsWith("io 00010000"));
  ASSERT_EQ(harness.Ask("tsch 10000 4000"), "cc 0");
  EXPECT_EQ(harness.Read(0x4000 + 8, 2), (std::vector<uint8_t>{0x0C, 0}));

  // The program ended only once the track was in the image.
  const std::string image = Must(ReadFile(volume));
  // The file was all zeros before, so the engine itself has written this header.
  EXPECT_EQ(image.substr(0, 8), "CKD_P370");
  // Track 3 starts at 512 + 3 * 56832 = 171008. The text lies 29 bytes into it, behind 5 of home
  // address, 8 of count and 8 of data for record zero, and 8 of count for record 1.
  EXPECT_EQ(image.substr(512 + 3 * kTrackSize + 29, text.size()), text);
  json::Value arguments = {{"path", "/machine/peripheral/dasd0"}, {"property", "stat-vsap-writes"}};
  json::Value writes;
  ASSERT_OK(engine.monitor().Execute(Patiently(), "qom-get", &arguments, &writes));
  // Record zero and record 1 came from two write commands but reached the image in a single write.
  EXPECT_EQ(writes.get<uint64_t>(), 1u);
}

TEST_F(HarnessEngineTest, FaultyEckdPropertiesEndTheEngine) {
  // Each value is just outside its rule or not in the list: a read-ahead of 8 is within 1 to 16
  // but not below the 8 cached tracks, and the serial has 13 characters.
  const std::pair<const char*, const char*> cases[] = {
      {"cylinders=0", "cylinders must be between 1 and 1182006"},
      {"cache-tracks=8,read-ahead=8", "read-ahead must be between 1 and 16, and below cache-tracks"},
      {"cu-type=0x3380", "cu-type must be 0x2107 or 0x3990"},
      {"serial=ABCDEFGHIJKLM", "serial must be at most 12 characters"},
  };
  for (const auto& [properties, message] : cases) {
    SCOPED_TRACE(properties);
    const std::string device = fmt::format("tormel-eckd,devno=fe.0.0100,{}", properties);
    // These engines end by themselves while they set up the device, so the test waits for the
    // command and needs no QMP client. The message has to repeat the whole -device option and be
    // the last thing written.
    const CommandOutput run = Must(RunCommand(
        Patiently(), {.argv = EngineArguments("s390x", dir_.Path("qmp"), "-device " + device),
                      .dir = dir_.path()}));
    EXPECT_EQ(run.status.code, 1);
    EXPECT_THAT(run.err, EndsWith(fmt::format("-device {}: {}\n", device, message)));
  }
}

TEST_F(HarnessEngineTest, SecureBootFromAPlainCcwDeviceEndsTheEngine) {
  const std::string volume = dir_.Write("fba.raw", std::string(4096, '\0'));
  // The drive is defined for both devices, but only the FBA device refers to it.
  for (const std::string device : {"tormel-eckd,devno=fe.0.0100,bootindex=1",
                                   "tormel-fba,drive=d0,devno=fe.0.0100,bootindex=1"}) {
    SCOPED_TRACE(device);
    const CommandOutput run = Must(RunCommand(
        Patiently(),
        {.argv = EngineArguments("s390x", dir_.Path("qmp"),
                                 "-drive if=none,id=d0,format=raw,file=" + volume + " -device " +
                                     device,
                                 ",secure-boot=on"),
         .dir = dir_.path()}));
    EXPECT_EQ(run.status.code, 1);
    // The newline in front lets the message match as a whole line even when it is the first one
    // written.
    EXPECT_THAT("\n" + run.err,
                EndsWith("\ntormel-system-s390x: Plain CCW boot device does not support "
                         "secure boot!\n"));
  }
}

TEST_F(HarnessEngineTest, OnlyTheZArchitectureEngineHasAHarness) {
  std::vector<std::string> arguments = EngineArguments("s370x", dir_.Path("qmp"));
  arguments.push_back("-accel");
  arguments.push_back("harness,socket=" + dir_.Path("harness"));
  const CommandOutput run = Must(RunCommand(Patiently(), {.argv = arguments, .dir = dir_.path()}));
  EXPECT_EQ(run.status.code, 1);
  EXPECT_THAT(run.err, HasSubstr("-accel harness: this engine has no test harness"));
}

TEST_F(HarnessEngineTest, NographicPutsTheServiceProcessorConsoleOnStandardInputAndOutput) {
  int input[2];
  int output[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  // The engine reads from the first pipe and writes to the second, and the test holds the opposite
  // ends. All four are opened with O_CLOEXEC, so the engine does not inherit the test's ends.
  UniqueFd engine_in(input[0]), to_engine(input[1]), engine_out(output[1]), from_engine(output[0]);
  Process engine = Must(Process::Start({.argv = Arguments("-nographic", ""),
                                        .stdin_fd = engine_in.get(),
                                        .stdout_fd = engine_out.get(),
                                        .parent_death_signal = SIGKILL}));
  // The child has its own copies by now. Were the test to keep the writing end of the output pipe
  // open, it could not see the end of that output if the engine exited.
  engine_in.Reset();
  engine_out.Reset();
  HarnessClient harness(dir_.Path("harness"));

  // The guest asks for terminal input and output, then writes a line.
  std::vector<uint8_t> masks(28, 0);
  masks[1] = 28;
  masks[11] = 4;
  masks[15] = 0x40;  // receives VT220
  masks[19] = 0x40;  // sends VT220
  harness.Write(0x10000, masks);
  ASSERT_EQ(harness.Ask("servc 10000 780005"), "cc 0");
  // The answer comes as external interruption 2401, the service signal, and its parameter is the
  // address of the block at 0x10000.
  EXPECT_EQ(harness.Ask("service-signal"), "ext 2401 00010000");
  const std::string line = "marker 42\n";
  std::vector<uint8_t> event = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0, 0, 0};
  event.insert(event.end(), line.begin(), line.end());
  // The first length covers the whole block and the second the event without the 8 bytes of block
  // header. With the 10 characters of the line these are 14 + 10 = 24 and 16. Each is set in its
  // low byte alone, so the block must stay below 256 bytes.
  event[1] = static_cast<uint8_t>(event.size());
  event[9] = static_cast<uint8_t>(event.size() - 8);
  harness.Write(0x10000, event);
  ASSERT_EQ(harness.Ask("servc 10000 760005"), "cc 0");
  EXPECT_EQ(harness.Ask("service-signal"), "ext 2401 00010000");
  std::string printed;
  std::array<char, 256> buffer;
  // A pipe may hand over the line in pieces, so they are collected until its full length is there.
  while (printed.size() < line.size()) {
    printed.append(buffer.data(), Must(ReadSome(Patiently(), from_engine.get(), buffer)));
  }
  EXPECT_EQ(printed, line);

  // What is typed on standard input arrives as terminal input.
  Must(WriteAll({}, to_engine.get(), "echo hi\n"));
  // The engine takes the typed bytes from the pipe in its own time, so the test asks for the
  // signal every 5 ms until it comes or patience runs out.
  for (const Context patience = Patiently(); harness.Ask("service-signal") == "none";) {
    ASSERT_FALSE(patience.Done()) << "no input arrived";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The header offers 0x1000 bytes for the answer. The 23 bytes read back are 8 of block header, 6
  // of event header, 1 byte that marks session data and the 8 characters typed.
  harness.Write(0x10000, {0x10, 0x00, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(harness.Ask("servc 10000 770005"), "cc 0");
  const std::vector<uint8_t> read = harness.Read(0x10000, 23);
  EXPECT_EQ(read[10], 0x1A);
  EXPECT_EQ(read[14], 0x00) << "session data";
  EXPECT_EQ(std::string(read.begin() + 15, read.end()), "echo hi\n");

  Must(engine.Signal(SIGTERM));
  Must(engine.Wait(Patiently()));
}

}  // namespace
}  // namespace tormel::test
