/*
 * Drives S370Dasd through a channel test rig, with small CKD volumes built in memory. An image is
 * written to a temporary file, opened by a block drive and attached at address 00C; then hex
 * channel programs run from guest memory. Tests compare the ending status, the bytes left at
 * kData, the sense, and in some cases the image file itself. Sense goes to the same buffer as
 * data, so a test must look at its data before it asks for the sense.
 */
#include "engine/hw/s370x/s370_dasd.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "engine/hw/s370x/channel_rig.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/ckd/test_image.h"
#include "pkg/ckd/track.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s370x {
namespace {

namespace fixture = ckd::fixture;
using test::Must;

constexpr uint32_t kTrackSize = 4096;
// Guest address of the search argument. The eight bytes below it hold the seek address, and the
// cases that set a file mask put it eight bytes above, so the three never overlap.
constexpr uint32_t kArgument = 0x3000;

// Encodes a format-0 CCW: command, 24-bit address, flags, a zero byte and the count. For example,
// (0x31, 0x3000, 0x40, 5) gives "31003000 4000 0005 ". The width only pads, so an address above
// FFFFFF would add digits and shift the rest.
std::string ccw_hex(uint8_t command, uint32_t address, uint8_t flags, uint16_t count) {
  return fmt::format("{:02X}{:06X} {:02X}00 {:04X} ", command, address, flags, count);
}
// Command chaining goes on to the next CCW. SLI keeps a record shorter than the CCW count from
// being reported as incorrect length, which lets a read ask for 100 bytes and get three.
constexpr uint8_t kCC = 0x40, kSLI = 0x20;

// A volume of two cylinders of two heads. Track 0 holds R1 "ONE", R2 "TWO" and R3 with the key
// "KY" and the data "DATA"; track 2 (cylinder 1) an R1 without data.
std::string make_volume(uint8_t device_type, uint32_t cylinders = 2) {
  std::vector<std::string> tracks;
  // Tracks are numbered cylinder by cylinder, cylinder * heads + head, so with two heads track 2
  // is cylinder 1, head 0.
  for (uint32_t track = 0; track < cylinders * fixture::kHeads; ++track) {
    tracks.push_back(track == 0   ? fixture::Track(0, {"ONE", "TWO"})
                     : track == 2 ? fixture::Track(2, {""})
                                  : fixture::Track(track, {}));
  }
  // A record with a key: count CCHHR KL DL, key, data, before the end marker.
  std::string& first = tracks[0];
  // Cuts off the eight FF bytes of the end marker so that R3 follows R2 directly; the marker is
  // put back after it. The explicit length 8 keeps the zero bytes of the count, which would
  // otherwise end the literal at once.
  first.resize(first.size() - 8);
  first += std::string("\0\0\0\0\x03\x02\0\x04", 8) + "KYDATA" + std::string(8, '\xff');
  std::string volume = fixture::PlainImage(tracks, kTrackSize);
  volume[16] = static_cast<char>(device_type);
  return volume;
}

// A drive and the DASD on it, at the rig's address; the DASD goes first.
struct Unit {
  std::unique_ptr<block::Drive> drive = std::make_unique<block::Drive>();
  std::unique_ptr<S370Dasd> dasd = std::make_unique<S370Dasd>();
  std::string path;
  std::string failure;
  // The DASD links to the drive, so it is destroyed while the drive still exists, whatever the
  // order of the members.
  ~Unit() { dasd.reset(); }
};

class DasdTest : public ChannelRig {
 protected:
  // Returns a unit even when the setup fails, with the message in failure, which is empty on
  // success. The DASD is configured only once the drive has opened. Object names come from a
  // counter, but the device address is fixed, so a test keeps one such unit alive at a time.
  std::unique_ptr<Unit> attach_volume(const std::string& image, std::string cache_tracks = "16") {
    auto unit = std::make_unique<Unit>();
    unit->path = dir_.Write(fmt::format("volume{}", ++volumes_), image);
    objects.add(*unit->drive, fmt::format("d{}", volumes_));
    unit->failure = engine::configure(*unit->drive, {{"file", unit->path}, {"format", "raw"}});
    if (unit->failure.empty()) {
      unit->failure = configure(
          *unit->dasd,
          {{"devaddr", "0x00c"}, {"drive", unit->drive->id()}, {"cache-tracks", cache_tracks}});
    }
    return unit;
  }

  // Runs a channel program whose seek address and search arguments lie at kArgument. The words
  // <SEEK> and <SEEK1> stand for a seek to cylinder 0 and to cylinder 1, head 0.
  std::string run_program(std::string ccws, std::string_view argument = "") {
    // Both words use the same six bytes at kArgument - 8 (two zero bytes, cylinder, head). A
    // program may therefore hold only one of them, and only once: with both, the later write would
    // send both seeks to cylinder 0.
    for (const auto& [word, cylinder] : {std::pair{"<SEEK1>", 1}, std::pair{"<SEEK>", 0}}) {
      if (const size_t at = ccws.find(word); at != std::string::npos) {
        machine.write_hex(kArgument - 8, fmt::format("0000{:04X}0000", cylinder));
        ccws.replace(at, std::string_view(word).size(), ccw_hex(0x07, kArgument - 8, kCC, 6));
      }
    }
    machine.write_hex(kArgument, argument);
    start(ccws);
    return next_status();
  }

  // Issues SENSE for the full 32 bytes and returns the first ones. It must directly follow the
  // program under test, as another command in between could change what is reported.
  std::string dasd_sense(size_t length = 2) {
    EXPECT_EQ(run(0x04, 32, kSLI), "0C00");
    return data(length);
  }

  // Reads the file rather than the drive, so it shows only what has been written back. The tracks
  // start after the 512-byte header.
  std::string image_track(const Unit& unit, uint32_t number) {
    return Must(ReadFile(unit.path)).substr(512 + number * kTrackSize, kTrackSize);
  }

  test::TempDir dir_;
  int volumes_ = 0;
  // Declared before dasd_ so that it is destroyed after the device that links to it.
  block::Drive drive_;
  S370Dasd dasd_;
};

std::string hex_of(std::string_view text) { return to_hex(AsBytes(text).data(), text.size()); }

TEST_F(DasdTest, RealizeRefusesWhatItCannotDrive) {
  fixture::CompressedImage compressed{.cylinders = 2};
  const std::string volume = make_volume(0x90);
  // The sizes select the check that fails: 600 bytes are enough for a 512-byte header with a wrong
  // identifier, while 100 bytes cannot fill the header. The last image is one byte short of its
  // first cylinder of two tracks.
  const std::pair<std::string, std::string> cases[] = {
      {make_volume(0x40), "device type 40 in the CKD image is not a 3330, 3350, 3380 or 3390"},
      {compressed.Build(),
       "not a CKD image (CKD_P370): a compressed volume is opened with format=cckd"},
      {std::string(600, 'x'), "not a CKD image (CKD_P370)"},
      {std::string(100, '\0'), "cannot read the CKD image header"},
      {volume.substr(0, 512 + 2 * kTrackSize - 1), "the CKD image holds no whole cylinder"},
  };
  for (const auto& [image, message] : cases) {
    EXPECT_EQ(attach_volume(image)->failure, message);
  }
  EXPECT_EQ(attach_volume(volume, "1")->failure, "cache-tracks must be at least 2");
  // No upper bound but the host's memory, and running out of it is an error, not a crash.
  EXPECT_EQ(attach_volume(volume, "4294967295")->failure,
            "cannot allocate a cache of 4294967295 tracks of 4096 bytes");
  S370Dasd without;
  EXPECT_EQ(configure(without, {{"devaddr", "0x00e"}}), "drive property not set");
}

TEST_F(DasdTest, SeekSearchAndReadFindTheRecords) {
  const auto unit = attach_volume(make_volume(0x90));
  ASSERT_EQ(unit->failure, "");
  // SEARCH ID EQUAL R1, TIC back until it hits; READ COUNT KEY AND DATA reads the next record.
  const std::string program = "<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) +
                              ccw_hex(0x08, kProgram + 8, 0, 1) + ccw_hex(0x1E, kData, kSLI, 100);
  // A search that hits skips the next CCW; a miss runs into the TIC, which goes back to the search
  // at kProgram + 8, the second CCW after the seek. Here R1 hits, the TIC is skipped and the read
  // goes on to R2: eight count bytes and three of data.
  EXPECT_EQ(run_program(program, "0000000001"), "0C00");
  EXPECT_EQ(data(11), "0000000002000003" + hex_of("TWO"));
  // READ DATA reads the record found.
  EXPECT_EQ(run_program("<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) +
                            ccw_hex(0x08, kProgram + 8, 0, 1) + ccw_hex(0x06, kData, kSLI, 100),
                        "0000000002"),
            "0C00");
  EXPECT_EQ(data(3), hex_of("TWO"));
  // R0 is searchable; READ DATA after a seek reads R1.
  EXPECT_EQ(run_program("<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) +
                            ccw_hex(0x08, kProgram + 8, 0, 1) + ccw_hex(0x06, kData, kSLI, 100),
                        "0000000000"),
            "0C00");
  EXPECT_EQ(data(8), "0000000000000000");  // R0's data
  EXPECT_EQ(run_program("<SEEK>" + ccw_hex(0x06, kData, kSLI, 100)), "0C00");
  EXPECT_EQ(data(3), hex_of("ONE"));
  // The keyed record, found by its key.
  EXPECT_EQ(run_program("<SEEK>" + ccw_hex(0x29, kArgument, kCC, 2) +
                            ccw_hex(0x08, kProgram + 8, 0, 1) + ccw_hex(0x06, kData, kSLI, 100),
                        hex_of("KY")),
            "0C00");
  // The search leaves the drive at the key of R3, so READ DATA returns the four data bytes without
  // the key.
  EXPECT_EQ(data(4), hex_of("DATA"));
}

TEST_F(DasdTest, EdgesOfTheCommandSet) {
  struct Case {
    const char* name;
    uint8_t device;
    std::string program;
    std::string argument;
    // Unit status, then channel status. 0C is channel end with device end; 0E adds unit check and
    // 0D unit exception.
    std::string status;
    std::string sense;  // bytes 0 and 1 after it
  };
  // With a file mask CCW in front, the search is the third CCW, hence the TIC to kProgram + 16.
  // The argument is then padded to eight bytes so that the mask falls at kArgument + 8: after
  // "0000000001000000" comes 40 (write control 01) or 80 (write control 10). The multi-track
  // search, B1, is 31 with the high bit set; it goes on from head 0 to head 1 and ends there. The
  // refused seek asks for cylinder 2 of a volume that has 0 and 1.
  const Case cases[] = {
      {"a search for a missing record ends after two passes", 0x90,
       "<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) + ccw_hex(0x08, kProgram + 8, 0, 1),
       "0000000009", "0E00", "0008"},
      {"a search on a track of R0 alone ends after two passes", 0x30,
       "<SEEK1>" + ccw_hex(0x31, kArgument, kCC, 5) + ccw_hex(0x08, kProgram + 8, 0, 1),
       "0000000100", "0E00", "0008"},
      {"the multi-track search ends at the end of the cylinder", 0x90,
       "<SEEK>" + ccw_hex(0xB1, kArgument, kCC, 5) + ccw_hex(0x08, kProgram + 8, 0, 1),
       "0000000009", "0E00", "0020"},
      {"a record that does not fit is a track overrun", 0x90,
       "<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) + ccw_hex(0x08, kProgram + 8, 0, 1) +
           ccw_hex(0x1D, 0x4000, kSLI, 8),
       "0000000001", "0E00", "0040"},
      {"on a 3390 a read needs a seek first", 0x90, ccw_hex(0x06, kData, kSLI, 100), "", "0E00",
       "8000"},
      {"on a 3330 a read finds the next record", 0x30, ccw_hex(0x06, kData, kSLI, 100), "", "0C00",
       "0000"},
      {"a record without data is a unit exception", 0x90,
       "<SEEK1>" + ccw_hex(0x06, kData, kSLI, 100), "", "0D00", "0000"},
      {"WRITE DATA is inhibited by write control 01", 0x90,
       ccw_hex(0x1F, kArgument + 8, kCC, 1) + "<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) +
           ccw_hex(0x08, kProgram + 16, 0, 1) + ccw_hex(0x05, kData, kSLI, 3),
       "0000000001000000"
       "40",
       "0E00", "8000"},
      {"WRITE DATA is an update write, allowed by 10", 0x90,
       ccw_hex(0x1F, kArgument + 8, kCC, 1) + "<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) +
           ccw_hex(0x08, kProgram + 16, 0, 1) + ccw_hex(0x05, kData, kSLI, 3),
       "0000000001000000"
       "80",
       "0C00", "0000"},
      {"WRITE COUNT KEY AND DATA is a format write, refused by 10", 0x90,
       ccw_hex(0x1F, kArgument + 8, kCC, 1) + "<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) +
           ccw_hex(0x08, kProgram + 16, 0, 1) + ccw_hex(0x1D, kData, kSLI, 8),
       "0000000001000000"
       "80",
       "0E00", "8000"},
      {"the file mask bit 2 is refused", 0x90, ccw_hex(0x1F, kArgument, 0, 1), "20", "0E00",
       "8000"},
      {"seeks past the volume are refused", 0x90, "<SEEK>" + ccw_hex(0x07, kArgument, 0, 6),
       "000000020000", "0E00", "8000"},
      {"READ DEVICE CHARACTERISTICS is not a 3330's", 0x30, ccw_hex(0x64, kData, 0, 64), "", "0E00",
       "8000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto unit = attach_volume(make_volume(c.device));
    ASSERT_EQ(unit->failure, "");
    // The CCW passes only these eight count bytes; the record's size comes from its data length. 8
    // + 4080 = 4088 bytes would fit an empty track of 4096, but not after R1.
    machine.write_hex(0x4000, "0000000001000FF0");  // R1 with 4080 bytes of data
    EXPECT_EQ(run_program(c.program, c.argument), c.status);
    EXPECT_EQ(dasd_sense(), c.sense);
    // A command that fails writes nothing: the record that did not fit left the track as it was.
    if (c.status == "0E00") {
      EXPECT_TRUE(image_track(*unit, 0) == make_volume(c.device).substr(512, kTrackSize));
    }
  }
}

TEST_F(DasdTest, AChainOfReadCountsPassesTheIndexOnce) {
  const auto unit = attach_volume(make_volume(0x90));
  ASSERT_EQ(unit->failure, "");
  std::string program = "<SEEK>";
  // Every CCW chains, the seventh too: the chain is expected to end by unit check, not by running
  // out of commands.
  for (uint32_t i = 0; i < 7; ++i) program += ccw_hex(0x12, kData + 8 * i, kCC, 8);
  EXPECT_EQ(run_program(program), "0E00");
  std::vector<std::string> records;
  // Byte 4 of a count CCHHR KL DL is the record number. Three records in two passes give six
  // counts, and the seventh read meets the index a second time. R0 is not among them.
  for (uint32_t i = 0; i < 6; ++i) records.push_back(machine.hex(kData + 8 * i + 4, 1));
  EXPECT_EQ(records, (std::vector<std::string>{"01", "02", "03", "01", "02", "03"}));
  EXPECT_EQ(dasd_sense(), "0008");
}

TEST_F(DasdTest, WritesReachTheImageAtTheEndOfEachCommand) {
  const auto unit = attach_volume(make_volume(0x80));
  ASSERT_EQ(unit->failure, "");
  const std::string search =
      "<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) + ccw_hex(0x08, kProgram + 8, 0, 1);
  // WRITE COUNT KEY AND DATA after R2 replaces R3 and the rest of the track.
  machine.write_hex(0x4000, "0000000003010005" + hex_of("KHELLO"));
  // The 14 bytes are the count (8), a key of 1 and data of 5, exactly the CCW count, so SLI is not
  // needed.
  EXPECT_EQ(run_program(search + ccw_hex(0x1D, 0x4000, 0, 14), "0000000002"), "0C00");
  // WRITE KEY AND DATA on R3, found by its ID, changes both.
  machine.write_hex(0x4100, hex_of("JWORLD"));
  // Six bytes match the key and data lengths that the previous write gave R3; the count field
  // itself stays as it was.
  EXPECT_EQ(run_program(search + ccw_hex(0x0D, 0x4100, 0, 6), "0000000003"), "0C00");
  std::vector<std::string> written = Must(fixture::ReadTracks(Must(ReadFile(unit->path))));
  EXPECT_NE(written.at(0).find("JWORLD"), std::string::npos);
  // ERASE after R1 leaves only R1.
  machine.write_hex(0x4000, "0000000009000000");
  EXPECT_EQ(run_program(search + ccw_hex(0x11, 0x4000, 0, 8), "0000000001"), "0C00");
  written = Must(fixture::ReadTracks(Must(ReadFile(unit->path))));
  // Equal used lengths show that R2 and R3 are gone and that no R9 was written, although the ERASE
  // count names one.
  EXPECT_EQ(ckd::UsedBytes(AsBytes(written.at(0))).size(),
            ckd::UsedBytes(AsBytes(fixture::Track(0, {"ONE"}))).size());
  // 32 bytes reach exactly to the end of R1: home address 5, R0 8 + 8, R1 8 + 3.
  EXPECT_EQ(image_track(*unit, 0).substr(0, 32), fixture::Track(0, {"ONE"}).substr(0, 32));
}

TEST_F(DasdTest, SenseAndCharacteristics) {
  // A 3390 of 15 heads and 56,832-byte tracks, 3 cylinders.
  std::string header = fixture::PlainImage({}, 56832);
  fixture::PutNumber(header, 8, 15, 4);
  header[16] = '\x90';
  // The header is given no cylinder count; three cylinders follow from the file size. The tracks
  // are zeros, which is enough because no command here needs a record.
  header.resize(512 + 3 * 15 * 56832);
  const auto unit = attach_volume(header);
  ASSERT_EQ(unit->failure, "");
  EXPECT_EQ(run(0x03), "0C00");
  EXPECT_EQ(run(0x04, 32), "0C00");
  EXPECT_EQ(data(32),
            "00000000"
            "04" +
                std::string(54, '0'));
  EXPECT_EQ(run(0x64, 64), "0C00");
  // Bytes 12 to 15 are the cylinders (3) and heads (15); the last bytes, DE00, are the track size
  // 56,832.
  EXPECT_EQ(data(20),
            "3990C2339002000000000000"
            "0003000F"
            "0000DE00");
  EXPECT_EQ(run(0xE4, 7), "0C00");
  // After FF come the same six identifying bytes that begin the characteristics.
  EXPECT_EQ(data(7), "FF3990C2339002");
}

TEST_F(DasdTest, ACompressedVolumeAnswersWritesWithFileProtected) {
  fixture::CompressedImage volume{.cylinders = 2};
  volume.images[0] = fixture::StoredImage(fixture::Track(0, {"ONE"}), 1);
  auto unit = std::make_unique<Unit>();
  unit->path = dir_.Write("compressed", volume.Build());
  objects.add(*unit->drive, "c0");
  ASSERT_EQ(engine::configure(*unit->drive, {{"file", unit->path}, {"format", "cckd"}}), "");
  ASSERT_EQ(configure(*unit->dasd, {{"devaddr", "0x00c"}, {"drive", "c0"}}), "");
  EXPECT_EQ(run_program("<SEEK>" + ccw_hex(0x06, kData, kSLI, 100)), "0C00");
  EXPECT_EQ(data(3), hex_of("ONE"));
  EXPECT_EQ(run_program("<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) +
                            ccw_hex(0x08, kProgram + 8, 0, 1) + ccw_hex(0x05, kData, 0, 3),
                        "0000000001"),
            "0E00");
  // File protected is bit 04 of sense byte 1; the read before it shows that only writing is
  // refused.
  EXPECT_EQ(dasd_sense(), "0004");
}

TEST_F(DasdTest, ATrackTheImageDidNotTakeIsReadAgainFromTheImage) {
  // Every write to a new overlay takes a cluster at the end of its file, which a file size limit
  // then refuses.
  const std::string base_path = dir_.Write("base.ckd", make_volume(0x90));
  const std::string overlay = dir_.Path("overlay.qcow2");
  test::RunTool({"qemu-img", "create", "-q", "-f", "qcow2", "-b", base_path, "-F", "raw", overlay,
                 std::to_string(std::filesystem::file_size(base_path))});
  objects.add(drive_, "full");
  ASSERT_EQ(engine::configure(drive_, {{"file", overlay}, {"format", "qcow2"}}), "");
  ASSERT_EQ(configure(dasd_, {{"devaddr", "0x00c"}, {"drive", "full"}}), "");
  const std::string search =
      "<SEEK>" + ccw_hex(0x31, kArgument, kCC, 5) + ccw_hex(0x08, kProgram + 8, 0, 1);
  machine.write_hex(0x4000, hex_of("XYZ"));
  rlimit unlimited{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  rlimit limited = unlimited;
  // With the limit at the present size, writes inside the overlay still succeed, but it cannot
  // grow.
  limited.rlim_cur = std::filesystem::file_size(overlay);
  // SIGXFSZ would by default kill the test process; ignored, it leaves the write to fail with an
  // error.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  ::testing::internal::CaptureStderr();
  // The status is kept and checked only after the limit is lifted, so the checks do not run under
  // it.
  const std::string status = run_program(search + ccw_hex(0x05, 0x4000, 0, 3), "0000000001");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(status, "0E00");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("s370-dasd 00c: cannot write track 0"));
  // Equipment check, bit 10 of sense byte 0.
  EXPECT_EQ(dasd_sense(), "1000");
  // The cached track had already taken XYZ when the write failed. Reading ONE shows that this copy
  // was dropped; otherwise the guest would see data the image never got.
  EXPECT_EQ(run_program("<SEEK>" + ccw_hex(0x06, kData, kSLI, 100)), "0C00");
  EXPECT_EQ(data(3), hex_of("ONE"));
}

}  // namespace
}  // namespace tormel::engine::s370x
