/*
 * Runs engines on command lines they must refuse, and checks the message, the exit status and what
 * is left on disk. The fixture's helper runs one engine to its end inside a temporary directory,
 * so sockets and files named by relative paths land where the tests can look for them. Two tests
 * go further: one keeps an engine running while a second is refused the same image, and one reads
 * the device listing, which has to succeed.
 */
#include <filesystem>

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/engine/running_engine.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::EndsWith;

// GoogleTest builds a new fixture for each test, so the directory is new per test but shared by
// the cases within one. A file left behind by one case would also fail the checks of the cases
// after it.
class RefusalTest : public ::testing::Test {
 protected:
  // What the engine prints before it exits with status 1. Relative paths lie in `dir_`.
  std::string Refusal(std::string_view target, std::string_view more,
                      std::string_view machine_options = {}) {
    // The QMP path is relative, so an engine that got as far as listening would leave its socket
    // as "qmp" in `dir_`.
    const CommandOutput run =
        Must(RunCommand(Patiently(), {.argv = EngineArguments(target, "qmp", more, machine_options),
                                      .dir = dir_.path()}));
    // An EXPECT, since an ASSERT cannot return from a function with a result; the caller still
    // compares the message, and both failures show.
    EXPECT_EQ(run.status.code, 1) << more << machine_options;
    return run.err;
  }

  TempDir dir_;
};

// The file chardev put before each option has two uses. Its path would appear as "out" if backends
// were opened before the whole command line was checked, and its id is what the duplicate case
// collides with. A drive named 'out' is still not found, as the chardev of that name is no drive.
TEST_F(RefusalTest, AFaultyOptionIsNamedBeforeAnythingStarts) {
  const std::pair<std::string, const char*> cases[] = {
      {"-bogus", "invalid option"},
      {"-m", "requires an argument"},
      {"-m 0", "a machine needs memory"},
      {"-m 1Q", "expects a size such as 512M, not '1Q'"},
      {"-smp 2,cores=2", "invalid parameter 'cores'"},
      {"-accel xen", "unknown accelerator 'xen'"},
      {"-qmp tcp:localhost:1", "only unix:PATH is supported"},
      {"-incoming unix:x", "only 'defer' is supported"},
      {"-device s370-punch", "unknown device type 's370-punch'"},
      {"-device iothread", "unknown device type 'iothread'"},
      {"-device tormel-eckd,colour=red", "property 'tormel-eckd.colour' not found"},
      {"-device tormel-fba,drive=out", "property 'drive' cannot find drive 'out'"},
      {"-object iothread", "parameter 'id' is missing"},
      {"-chardev file,id=out,path=x", "duplicate id 'out'"},
      {"-drive if=none,id=d,readonly=1", "property 'readonly' expects 'on' or 'off', not '1'"},
      {"-netdev bridge,id=n,helper='/x", "property 'helper' has a quote that is not closed"},
  };
  for (const auto& [option, message] : cases) {
    // The option is quoted back as it was typed: "-m 1Q" gives "tormel-system-s390x: -m 1Q:
    // expects a size such as 512M, not '1Q'".
    EXPECT_EQ(Refusal("s390x", "-chardev file,id=out,path=out " + option),
              fmt::format("tormel-system-s390x: {}: {}\n", option, message));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << option;
  }
}

// Values sit just past their limits: 33 characters where 32 fit, 65536 where 65535 is the largest.
// An execution-space-id of 0 is inside the number's range of 0 to 65535 and is refused by a
// separate minimum, hence the different message.
TEST_F(RefusalTest, MachinePropertiesAreChecked) {
  const char* const kBadAddress = "ipl-device is a channel and unit, 000-fff";
  const std::tuple<const char*, std::string, const char*> cases[] = {
      {"s390x", "execution-space-name=", "execution-space-name must not be empty"},
      {"s390x", "execution-space-name=" + std::string(33, 'n'),
       "execution-space-name must be at most 32 characters"},
      {"s390x", "execution-space-id=0", "execution-space-id must be at least 1"},
      {"s390x", "execution-space-id=65536",
       "property 'execution-space-id' expects a number from 0 to 65535, not '65536'"},
      {"s370x", "ipl-device=1000", kBadAddress},
      {"s370x", "ipl-device=", kBadAddress},
      {"s370x", "ipl-device=19g", kBadAddress},
      {"s370x", "ipl-device=-1", kBadAddress},
  };
  for (const auto& [target, property, message] : cases) {
    // The property is appended to the machine option, whose beginning comes from EngineArguments,
    // so just the end of the message is compared.
    EXPECT_THAT(Refusal(target, "", "," + property),
                EndsWith(fmt::format(",{}: {}\n", property, message)));
  }
}

// The console chardev and QMP would each create a listening socket. The faults here lie in the
// machine, its devices or the files they name, and must still be found before either socket
// exists.
TEST_F(RefusalTest, AMachineThatCannotBeBuiltLeavesNoSocket) {
  // One byte short of the 24 an IPL record needs.
  dir_.Write("short", std::string(23, '\0'));
  // One byte more than the storage of the "-m 5K" case, which its message gives as 8192 bytes, not
  // 5120.
  dir_.Write("long", std::string(8193, '\0'));
  const std::tuple<std::string, const char*, const char*> cases[] = {
      {"-m 17M", "", "System/370 addresses 16 MB of real storage at most"},
      {"-accel kvm", "", "a z/Architecture host cannot execute System/370 in hardware"},
      {"-smp 2", "", "2 processors asked for, but this machine has at most 1"},
      {"-m 2M,maxmem=1M", "", "maxmem must be at least the initial memory size"},
      {"-object secret,id=s,file=gone", "", "gone: no such file or directory"},
      {"-device s370-punch", "", "-device s370-punch: devaddr must be a channel and unit, 000-fff"},
      {"", ",ipl-record=gone",
       "cannot read the IPL record from gone: open gone: no such file or directory"},
      {"", ",ipl-record=short", "short is 23 bytes: an IPL record is 24"},
      {"-m 5K", ",ipl-record=long", "long is 8193 bytes and this machine has 8192 of real storage"},
  };
  for (const auto& [option, machine_options, message] : cases) {
    EXPECT_THAT(Refusal("s370x", "-chardev socket,id=c,path=console,server=on,wait=off " + option,
                        machine_options),
                EndsWith(fmt::format("{}\n", message)));
    EXPECT_FALSE(FileExists(dir_.Path("console")) || FileExists(dir_.Path("qmp")));
  }
  // Neither machine runs its processors under KVM on this host.
  EXPECT_THAT(Refusal("s390x", "-chardev socket,id=c,path=console,server=on,wait=off -accel kvm"),
              EndsWith("this host cannot run z/Architecture processors under KVM\n"));
  EXPECT_FALSE(FileExists(dir_.Path("console")) || FileExists(dir_.Path("qmp")));
}

TEST_F(RefusalTest, ABridgeHelperThatIsMissingOrFailsStopsTheEngineWithItsMessage) {
  // The script echoes its first argument and exits with 3, so the expected message shows three
  // things: the bridge is passed as --br=br0, the helper's standard error is carried over, and its
  // exit status is reported. It needs the execute permission, or it would fail like the missing
  // helper.
  dir_.Write("helper", "#!/bin/sh\necho \"no bridge $1 here\" >&2\nexit 3\n", 0700);
  const std::pair<std::string, std::string> cases[] = {
      {"helper=/no/such", "bridge helper: fork/exec /no/such: no such file or directory"},
      {"helper=./helper", "bridge helper ./helper failed (exit status 3): no bridge --br=br0 here"},
  };
  for (const auto& [helper, message] : cases) {
    const std::string option = "-netdev bridge,id=n,br=br0," + helper;
    EXPECT_EQ(Refusal("s390x", "-chardev socket,id=c,path=console,server=on,wait=off " + option),
              fmt::format("tormel-system-s390x: {}: netdev 'n': {}\n", option, message));
    EXPECT_FALSE(FileExists(dir_.Path("console")) || FileExists(dir_.Path("qmp")));
  }
}

TEST_F(RefusalTest, ADriveThatCannotBeOpenedStopsTheEngineBeforeTheMachineStarts) {
  // The file exists and can be read, so the cases using it fail on the format or the cache option,
  // not on opening. Its zeros carry no signature of a qcow2 or compressed CKD image.
  const std::string plain = dir_.Write("plain.img", std::string(4096, '\0'));
  const std::pair<std::string, std::string> cases[] = {
      {"file=gone,format=raw", "could not open 'gone': no such file or directory"},
      {"file=plain.img,format=qcow2", "'plain.img' is not a qcow2 image"},
      {"file=plain.img,format=cckd", "not a compressed CKD volume (CKD_C370, CKD_C064)"},
      {"file=plain.img,format=vmdk", "unknown driver 'vmdk'"},
      {"file=plain.img,format=raw,cache=fast", "invalid cache option 'fast'"},
  };
  for (const auto& [options, message] : cases) {
    // Both engines must give the same message, apart from the program's name.
    for (const char* target : {"s390x", "s370x"}) {
      EXPECT_EQ(Refusal(target, "-chardev socket,id=c,path=console,server=on,wait=off "
                                "-drive if=none,id=d0," + options),
                fmt::format("tormel-system-{}: -drive id=d0: {}\n", target, message));
      EXPECT_FALSE(FileExists(dir_.Path("console")) || FileExists(dir_.Path("qmp")));
    }
  }
}

TEST_F(RefusalTest, AKernelThatCannotBeLoadedStopsTheEngineBeforeTheMachineStarts) {
  // 0x11000 bytes reach past the marker at 0x10008, so the string can be patched in place.
  std::string image(0x11000, '\0');
  image.replace(0x10008, 6, "S390EP");  // a Linux image whose command line limit field is 0
  dir_.Write("vmlinuz", image);
  dir_.Write("initrd", "ramdisk");
  // Grown by setting its length, without writing the data: 129 MiB is 135266304 bytes, one MiB
  // more than the 128 MiB the machine is given below.
  std::filesystem::resize_file(dir_.Write("huge", ""), 129 << 20);
  const std::pair<std::string, std::string> cases[] = {
      {"-kernel /nonexistent", "-kernel /nonexistent: cannot read the file: no such file or directory"},
      {"-kernel huge", "-kernel huge: the file of 135266304 bytes does not fit in storage of "
                       "134217728 bytes"},
      {"-kernel vmlinuz -initrd gone", "-initrd gone: cannot read the file: no such file or directory"},
      {"-initrd initrd", "-initrd initrd: requires -kernel"},
      {"-append quiet", "-append: requires -kernel"},
      {"-kernel vmlinuz -append " + std::string(896, 'x'),
       "-append: the command line of 896 bytes exceeds the kernel's limit of 896 bytes with its "
       "terminating zero"},
  };
  // The two sockets are looked for again, so the kernel, ramdisk and command line have to be
  // checked before any listener opens. The 896 characters of the last case need 897 bytes with the
  // terminating zero; 895 would be the most that fit.
  for (const auto& [options, message] : cases) {
    EXPECT_EQ(Refusal("s390x", "-chardev socket,id=c,path=console,server=on,wait=off -device "
                               "sclpconsole,chardev=c -m 128M " + options),
              fmt::format("tormel-system-s390x: {}\n", message));
    EXPECT_FALSE(FileExists(dir_.Path("console")) || FileExists(dir_.Path("qmp")));
  }
}

TEST_F(RefusalTest, ASecondEngineCannotWriteAnImageThatOneIsWriting) {
  const std::string image = dir_.Write("shared.img", std::string(65536, '\0'));
  // Lives to the end of the test, so it has the image open for writing while the others start.
  // Each engine has a QMP path of its own, which leaves the image as the one thing they share.
  RunningEngine first(EngineArguments("s390x", dir_.Path("qmp1"),
                                      "-drive if=none,id=d0,file=" + image + ",format=raw"),
                      dir_.Path("qmp1"));
  // Names the image by a relative path where the first engine used the one Write returned: the
  // lock belongs to the file, and the message repeats the name as given.
  EXPECT_EQ(Refusal("s390x", "-drive if=none,id=d1,file=shared.img,format=raw"),
            "tormel-system-s390x: -drive id=d1: 'shared.img' is locked: another process has it "
            "open for writing\n");
  // Readers are not kept out.
  RunningEngine reader(
      EngineArguments("s390x", dir_.Path("qmp2"),
                      "-drive if=none,id=d2,file=" + image + ",format=raw,readonly=on"),
      dir_.Path("qmp2"));
}

// The daemon reads a Node's capabilities from this listing, so its form is a contract.
TEST(DeviceListing, NamesEveryDeviceTypeWithoutAMachine) {
  auto listing = [](std::string_view program) {
    // Built without EngineArguments, as the listing needs neither a machine nor a QMP socket.
    const CommandOutput run = Must(RunCommand(
        Patiently(), {.argv = {BuiltProgram(program), "-machine", "none", "-device", "help"}}));
    EXPECT_TRUE(run.status.success()) << run.err;
    std::vector<std::string> lines;
    // Copied into strings, because the pieces are views of the output, which is gone once the
    // lambda returns.
    for (const std::string_view line : Split(run.out, '\n')) lines.emplace_back(line);
    return lines;
  };
  const std::vector<std::string> s390x = listing("tormel-system-s390x");
  for (const char* type : {"x-terminal3270", "tormel-fba", "virtio-scsi-ccw", "tormel-eckd"}) {
    // Contains compares whole lines here, so text added to a line would fail the test.
    EXPECT_THAT(s390x, ::testing::Contains(fmt::format("name \"{}\"", type)));
  }
  // An iothread is made with -object, and -device refuses it, so it must not be listed as a
  // device.
  EXPECT_THAT(s390x, ::testing::Not(::testing::Contains(::testing::HasSubstr("iothread"))));
  // Each program lists its own architecture's devices: s370-punch is unknown to the s390x engine
  // and present in the s370x listing.
  EXPECT_THAT(s390x, ::testing::Not(::testing::Contains(::testing::HasSubstr("s370-"))));
  EXPECT_THAT(listing("tormel-system-s370x"), ::testing::Contains("name \"s370-punch\""));
}

}  // namespace
}  // namespace tormel::test
