/*
 * Drives the virtio transport and its disk, balloon, network and SCSI devices from the guest's
 * side and checks what they leave in guest storage, in host files and in the channel subsystem.
 * VirtioTest plays the driver: start() builds a machine, bring_up() goes through the virtio
 * handshake, and submit() lays out descriptors, makes them available and notifies the device by
 * DIAGNOSE. The results are then read from the used ring. The fixture's two ring counters mirror
 * indexes that the device keeps as well, so they must return to zero whenever the machine or the
 * rings start afresh. The network and SCSI fixtures reuse these helpers but place other queues on
 * the same rings.
 */
#include "engine/hw/s390x/virtio_ccw.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/hw/s390x/css_rig.h"
#include "engine/hw/s390x/virtio_ccw_devices.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::ElementsAre;

// These codes are written out here instead of being taken from the device, so the tests check them
// independently.
constexpr uint8_t kSetVq = 0x13;
constexpr uint8_t kVdevReset = 0x33;
constexpr uint8_t kSetInd = 0x43;
constexpr uint8_t kSetConfInd = 0x53;
constexpr uint8_t kSetIndAdapter = 0x73;
constexpr uint8_t kReadFeat = 0x12;
constexpr uint8_t kWriteFeat = 0x11;
constexpr uint8_t kReadConf = 0x22;
constexpr uint8_t kWriteStatus = 0x31;
constexpr uint8_t kReadVqConf = 0x32;
constexpr uint8_t kSetRev = 0x83;
constexpr uint8_t kReadStatus = 0x72;

// Guest storage of the driver played here.
constexpr uint64_t kParamAt = 0x3000;
// The four indicator areas are neighbouring doublewords, so a store that goes to the wrong one
// shows up in another test value. Parameter data at kParamAt has 0x800 bytes before it would run
// into them.
constexpr uint64_t kIndicatorsAt = 0x3800;
constexpr uint64_t kConfigIndicatorsAt = 0x3808;
constexpr uint64_t kSummaryAt = 0x3810;
constexpr uint64_t kAdapterBitsAt = 0x3818;
// A descriptor table of eight entries takes 128 bytes, while the areas lie 0x1000 apart. Tests can
// therefore write descriptors 8 and 9, past the end of the table, without touching the available
// ring.
constexpr uint64_t kDescAt = 0x10000;
constexpr uint64_t kAvailAt = 0x11000;
constexpr uint64_t kUsedAt = 0x12000;
// Requests place their header here and use fixed offsets from it: status or response below
// +0x1000, data from +0x1000 on.
constexpr uint64_t kBuffersAt = 0x20000;
constexpr uint64_t kSecondDescAt = 0x13000;
constexpr uint64_t kSecondAvailAt = 0x14000;
constexpr uint64_t kSecondUsedAt = 0x15000;
constexpr uint16_t kRingSize = 8;

// Descriptor flags of a split ring: another descriptor follows, the device writes this buffer, and
// the buffer is itself a table of descriptors.
constexpr uint16_t kNext = 1;
constexpr uint16_t kWrite = 2;
constexpr uint16_t kIndirect = 4;

constexpr uint32_t kBlkIn = 0;
constexpr uint32_t kBlkOut = 1;
constexpr uint32_t kBlkFlush = 4;
constexpr uint32_t kBlkGetId = 8;
constexpr uint32_t kBlkWriteZeroes = 13;
constexpr uint8_t kBlkOk = 0;
constexpr uint8_t kBlkIoError = 1;
constexpr uint8_t kBlkUnsupported = 2;

// Features are transferred as 32-bit words, so bit 32 is bit 0 of word 1, and the disk features
// below are in word 0.
constexpr uint64_t kFeatureVersion1 = uint64_t{1} << 32;
constexpr uint64_t kBlkSizeMax = uint64_t{1} << 1;
constexpr uint64_t kBlkReadOnly = uint64_t{1} << 5;
constexpr uint64_t kBlkFlushFeature = uint64_t{1} << 9;
constexpr uint64_t kBlkDiscard = uint64_t{1} << 13;

// Rings and device configuration are little-endian in virtio 1, whereas CCW parameter blocks are
// big-endian like the machine. Storing byte by byte gives the same result on any host: 0x0102
// becomes 02 01.
template <typename T>
void put_le(uint8_t* at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
template <typename T>
T get_le(const uint8_t* at) {
  T value = 0;
  // The byte is widened to T before the shift. Left as a promoted int, it could not be shifted by
  // 56 bits for a 64-bit value.
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{at[i]} << (8 * i));
  return value;
}

// Fills each 512-byte sector with its number plus one, modulo 256: sector 0 holds 1, sector 22
// holds 23 and sector 63 holds 64. On a disk of 64 sectors no byte is zero, so a zeroed or
// misplaced sector is easy to tell. Calling it again with the same size restores the pattern.
std::string disk_file(const test::TempDir& dir, uint64_t bytes) {
  const std::string path = dir.Path("disk.raw");
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  std::vector<uint8_t> fill(bytes);
  for (size_t i = 0; i < bytes; ++i) fill[i] = static_cast<uint8_t>(i / 512 + 1);
  EXPECT_EQ(write(fd, fill.data(), bytes), static_cast<ssize_t>(bytes));
  close(fd);
  return path;
}

// Reads the host file through a descriptor of its own, independent of the engine, so a match shows
// that the data reached the file. The range must lie inside the file, since a short read fails the
// expectation.
std::vector<uint8_t> file_bytes(const std::string& path, uint64_t offset, size_t size) {
  std::vector<uint8_t> bytes(size);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(pread(fd, bytes.data(), size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
  close(fd);
  return bytes;
}

struct Buffer {
  uint64_t address;
  uint32_t length;
  bool writable;
};

// A driver of one virtio device, as the guest would be: CCWs through the channel subsystem, the
// ring in guest storage, notifications by DIAGNOSE X'500'.
class VirtioTest : public ::testing::Test {
 public:
  void start(std::vector<std::string> arguments) {
    // Destroys the old machine before the new one is built. Assignment alone would construct the
    // new rig first and have both alive at once.
    rig_.reset();
    rig_ = std::make_unique<CssRig>(std::move(arguments));
    ASSERT_TRUE(rig_->ok());
    // The pointers from an earlier machine are stale by now, so both are looked up again. Tests
    // with several devices on the command line still have just one virtio transport among them.
    device_ = rig_->machine().assembly().all<VirtioCcwDevice>().at(0);
    sch_ = device_->subchannel();
    rig_->enable(*sch_);
    // A new machine has untouched rings, so both counters start again at zero with it.
    avail_idx_ = 0;
    used_seen_ = 0;
  }

  // The options are appended directly to the file path, so a non-empty string has to begin with a
  // comma, as in ",readonly=on".
  void start_disk(uint64_t bytes = 64 * 512, const std::string& drive_options = {}) {
    path_ = disk_file(dir_, bytes);
    start({"-drive", "if=none,id=d0,format=raw,file=" + path_ + drive_options, "-device",
           "virtio-blk-ccw,drive=d0,devno=fe.0.0100"});
  }

  CssRig& rig() { return *rig_; }
  uint8_t* at(uint64_t address) { return rig_->at(address); }

  // One CCW with its data at kParamAt: its ending status and the sense byte of a unit check.
  std::pair<Scsw, uint8_t> ccw(uint8_t cmd, std::vector<uint8_t> data, uint16_t count = 0) {
    // The caller's bytes are copied to kParamAt, and a command that returns data overwrites them
    // there. A caller reads its answer from kParamAt after this method returns.
    std::copy(data.begin(), data.end(), at(kParamAt));
    // Length suppression keeps a count that differs from the device's own length from ending as an
    // incorrect-length condition. A count of zero stands for the size of the data, so a CCW
    // without data really has count zero.
    rig().ccw1(kCcwsAt, cmd, kSuppressLength, count != 0 ? count : data.size(), kParamAt);
    const Scsw scsw = rig().run(*sch_, kCcwsAt);
    uint8_t sense = 0;
    if ((scsw.dstat & kUnitCheck) != 0) {
      // The sense program reuses the CCW location but stores its bytes at kDataAt, which leaves
      // the answer at kParamAt intact. The status of the first program was copied beforehand and
      // is the one returned.
      rig().ccw1(kCcwsAt, kCmdSense, kSuppressLength, 32, kDataAt);
      rig().run(*sch_, kCcwsAt);
      sense = *at(kDataAt);
    }
    return {scsw, sense};
  }
  bool accepted(uint8_t cmd, std::vector<uint8_t> data, uint16_t count = 0) {
    const auto [scsw, sense] = ccw(cmd, std::move(data), count);
    // The status must match exactly. Unit check, unit exception or any subchannel status such as a
    // program check makes the command count as refused.
    return scsw.dstat == (kChannelEnd | kDeviceEnd) && scsw.cstat == 0;
  }

  static std::vector<uint8_t> be64(uint64_t value) {
    std::vector<uint8_t> bytes(8);
    store_be<uint64_t>(bytes.data(), value);
    return bytes;
  }
  // The block is the revision in a big-endian halfword, followed by a halfword with the length of
  // extra data, which is zero here.
  static std::vector<uint8_t> revision(uint16_t number) {
    std::vector<uint8_t> bytes(4, 0);
    store_be<uint16_t>(bytes.data(), number);
    return bytes;
  }
  // Byte 4 selects the feature word and bytes 0 to 3 receive it. One CCW thus both reads its
  // parameter block and writes into it.
  uint32_t read_features(uint8_t index) {
    std::vector<uint8_t> desc(5, 0);
    desc[4] = index;
    EXPECT_TRUE(accepted(kReadFeat, desc));
    return get_le<uint32_t>(at(kParamAt));
  }
  bool write_features(uint8_t index, uint32_t bits) {
    std::vector<uint8_t> desc(5, 0);
    put_le<uint32_t>(desc.data(), bits);
    desc[4] = index;
    return accepted(kWriteFeat, desc);
  }
  uint8_t status() {
    EXPECT_TRUE(accepted(kReadStatus, {0}));
    return *at(kParamAt);
  }
  static std::vector<uint8_t> queue_info(uint16_t index, uint16_t size, uint64_t desc = kDescAt,
                                         uint64_t avail = kAvailAt, uint64_t used = kUsedAt) {
    // Layout of the block: descriptor address at 0, queue index at 12, queue size at 14, available
    // ring at 16 and used ring at 24. The fields are big-endian although the rings they point to
    // are little-endian.
    std::vector<uint8_t> info(32, 0);
    store_be<uint64_t>(info.data(), desc);
    store_be<uint16_t>(info.data() + 12, index);
    store_be<uint16_t>(info.data() + 14, size);
    store_be<uint64_t>(info.data() + 16, avail);
    store_be<uint64_t>(info.data() + 24, used);
    return info;
  }

  // Revision 2, the device's features with VERSION_1, queue 0, classic or adapter indicators.
  void bring_up(bool adapter = false, uint8_t isc = 5, bool set_revision = true,
                uint16_t queue = 0, std::optional<uint16_t> second_queue = std::nullopt) {
    // A device reset through status 0 keeps the revision, and setting it a second time is refused.
    // A caller that comes back after such a reset therefore passes false.
    if (set_revision) {
      ASSERT_TRUE(accepted(kSetRev, revision(2)));
    }
    // The status byte grows in steps: 0x03 is ACKNOWLEDGE and DRIVER, 0x0B adds FEATURES_OK, and
    // 0x0F adds DRIVER_OK. Each write carries the earlier bits along, because the byte replaces
    // the old status.
    ASSERT_TRUE(accepted(kWriteStatus, {0x03}));
    // Accepts whatever the device offers. The inner read finishes before the write builds its own
    // block, so sharing kParamAt does no harm.
    ASSERT_TRUE(write_features(0, read_features(0)));
    ASSERT_TRUE(write_features(1, read_features(1)));
    ASSERT_TRUE(accepted(kWriteStatus, {0x0B}));
    ASSERT_TRUE(accepted(kSetVq, queue_info(queue, kRingSize)));
    if (second_queue) {
      ASSERT_TRUE(accepted(kSetVq, queue_info(*second_queue, kRingSize, kSecondDescAt,
                                              kSecondAvailAt, kSecondUsedAt)));
    }
    if (adapter) {
      // The area holds the summary indicator's address at 0, the address of the indicator bits at
      // 8, the number of the first bit at 16 and the interruption subclass at 24. With first bit
      // 3, queue 0 is shown by 0x80 >> 3 = 0x10.
      std::vector<uint8_t> area(25, 0);
      store_be<uint64_t>(area.data(), kSummaryAt);
      store_be<uint64_t>(area.data() + 8, kAdapterBitsAt);
      store_be<uint64_t>(area.data() + 16, 3);
      area[24] = isc;
      ASSERT_TRUE(accepted(kSetIndAdapter, area));
    } else {
      ASSERT_TRUE(accepted(kSetInd, be64(kIndicatorsAt)));
    }
    ASSERT_TRUE(accepted(kSetConfInd, be64(kConfigIndicatorsAt)));
    // DRIVER_OK comes last: once the device runs, setting a queue is refused and breaks the
    // device.
    ASSERT_TRUE(accepted(kWriteStatus, {0x0F}));
  }

  // The index is deliberately not checked against the ring size, since some tests need entries
  // beyond the table. The table argument lets the same code fill an indirect table.
  void descriptor(uint16_t index, uint64_t address, uint32_t length, uint16_t flags, uint16_t next,
                  uint64_t table = kDescAt) {
    uint8_t* d = at(table + 16 * index);
    put_le<uint64_t>(d, address);
    put_le<uint32_t>(d + 8, length);
    put_le<uint16_t>(d + 12, flags);
    put_le<uint16_t>(d + 14, next);
  }
  // Makes `head` available and notifies queue 0; returns DIAGNOSE's GR2.
  uint64_t offer(uint16_t head, uint16_t queue = 0) {
    // The available ring has two bytes of flags and two of index before its entries. The index
    // runs freely and is reduced modulo the ring size just for the slot: request number 9 goes
    // into slot 1 while the stored index becomes 10.
    put_le<uint16_t>(at(kAvailAt + 4 + 2 * (avail_idx_ % kRingSize)), head);
    ++avail_idx_;
    // The new index is what hands the entry over, so it is stored after the entry itself.
    put_le<uint16_t>(at(kAvailAt + 2), avail_idx_);
    // The ring at kAvailAt is used whatever the queue number is, so `queue` must be the one that
    // bring_up() placed there. The last operand, 0x55, is a value the caller expects back in GR2.
    return *virtio_ccw_diagnose_500(rig().css(), 3, sch_->sch_id_word(), queue, 0x55);
  }
  // A chain of buffers from descriptor 0 on.
  uint64_t submit(const std::vector<Buffer>& buffers, uint16_t queue = 0) {
    // Chains start at descriptor 0 again on each call, so an earlier request must be finished
    // before the next one is submitted. The last descriptor has no kNext flag, which makes its
    // next field meaningless.
    for (size_t i = 0; i < buffers.size(); ++i) {
      const bool last = i + 1 == buffers.size();
      descriptor(static_cast<uint16_t>(i), buffers[i].address, buffers[i].length,
                 (last ? 0 : kNext) | (buffers[i].writable ? kWrite : 0),
                 static_cast<uint16_t>(i + 1));
    }
    return offer(0, queue);
  }
  uint16_t used_idx() { return get_le<uint16_t>(at(kUsedAt + 2)); }
  // The used entry of the next completed request: its head and length.
  std::pair<uint32_t, uint32_t> next_used() {
    EXPECT_NE(used_idx(), used_seen_) << "nothing was used";
    // The used ring has a four-byte head and then eight-byte entries of descriptor head and
    // length. used_seen_ counts how many completions the test has taken, independently of the
    // device's index.
    const uint8_t* entry = at(kUsedAt + 4 + 8 * (used_seen_ % kRingSize));
    ++used_seen_;
    return {get_le<uint32_t>(entry), get_le<uint32_t>(entry + 4)};
  }

  // A disk request from header at kBuffersAt, data at +0x1000, status at +0x100.
  uint8_t disk_request(uint32_t type, uint64_t sector, uint64_t data, uint32_t length,
                       bool device_writes) {
    // The status byte is preset to 0xEE below, a value no test expects, so a device that completes
    // a request without storing a status is noticed.
    uint8_t* header = at(kBuffersAt);
    put_le<uint32_t>(header, type);
    put_le<uint32_t>(header + 4, 0);
    put_le<uint64_t>(header + 8, sector);
    *at(kBuffersAt + 0x100) = 0xEE;
    std::vector<Buffer> chain = {{kBuffersAt, 16, false}};
    // Requests without data, such as a flush, have a chain of header and status alone; a data
    // buffer of length zero is never put into the chain.
    if (length > 0) chain.push_back({data, length, device_writes});
    chain.push_back({kBuffersAt + 0x100, 1, true});
    EXPECT_EQ(submit(chain), 0x55u);
    next_used();
    // Takes the interruption away so that the next request starts with none pending. The result is
    // ignored, because a driver that suppressed or withdrew its interruptions gets none here.
    clear_interruption();
    return *at(kBuffersAt + 0x100);
  }

  // Takes a pending I/O interruption of the subchannel and clears its status.
  bool clear_interruption() {
    const std::optional<IoInterruption> io = rig().harness().wait_io(0);
    if (!io) return false;
    // The leftmost bit of the interruption word marks an adapter interruption. It leaves no status
    // at the subchannel, so TEST SUBCHANNEL is needed just for the other kind.
    if ((io->iiw & 0x80000000U) == 0) rig().test(*sch_);
    return true;
  }

  // Notifies without making anything available first, for a test that has altered the index
  // itself.
  void notify(uint16_t queue) {
    virtio_ccw_diagnose_500(rig().css(), 3, sch_->sch_id_word(), queue, 0);
  }

 protected:
  // Members are destroyed in reverse order, so the machine goes before the directory that holds
  // its disk images.
  test::TempDir dir_;
  std::string path_;
  std::unique_ptr<CssRig> rig_;
  // Both are borrowed: they point into the current machine, or to a device that a derived fixture
  // owns, and are set anew when that changes.
  VirtioCcwDevice* device_ = nullptr;
  Subchannel* sch_ = nullptr;
  uint16_t avail_idx_ = 0;
  uint16_t used_seen_ = 0;
};

TEST_F(VirtioTest, RevisionComesFirstAndFeaturesAreNegotiated) {
  ASSERT_NO_FATAL_FAILURE(start_disk());
  rig().ccw1(kCcwsAt, kCmdSenseId, kSuppressLength, 32, kDataAt);
  rig().run(*sch_, kCcwsAt);
  // The sense ID bytes are 0xFF, the control-unit type 0x3832 and the model, which is 2 for a
  // virtio block device.
  EXPECT_THAT(std::vector<uint8_t>(at(kDataAt), at(kDataAt + 4)), ElementsAre(0xFF, 0x38, 0x32, 2));

  // Before a revision, and for revisions not served, command reject.
  EXPECT_EQ(ccw(kReadFeat, {0, 0, 0, 0, 0}).second, 0x80);
  for (const uint16_t refused : {0, 3}) EXPECT_FALSE(accepted(kSetRev, revision(refused)));
  // This names revision 1, which is served, but announces four bytes of extra data, and is refused
  // for that.
  EXPECT_FALSE(accepted(kSetRev, {0, 1, 0, 4, 1, 2, 3, 4}));
  EXPECT_TRUE(accepted(kSetRev, revision(2)));
  // The revision is fixed once chosen, even against another one that is served.
  EXPECT_FALSE(accepted(kSetRev, revision(1)));

  const uint64_t offered = read_features(0) | uint64_t{read_features(1)} << 32;
  EXPECT_EQ(offered & (kFeatureVersion1 | kBlkFlushFeature | kBlkDiscard),
            kFeatureVersion1 | kBlkFlushFeature | kBlkDiscard);
  EXPECT_EQ(offered & kBlkReadOnly, 0u);
  // A feature word beyond the defined ones reads as zero and is not an error.
  EXPECT_EQ(read_features(7), 0u);

  // What the device does not offer is dropped; FEATURES_OK needs VERSION_1.
  ASSERT_TRUE(write_features(0, 0xFFFFFFFF));
  // Word 1 has not been written yet, so the accepted features are exactly the offered ones of word
  // 0.
  EXPECT_EQ(device_->virtio_device()->guest_features(), offered & 0xFFFFFFFF);
  EXPECT_FALSE(accepted(kWriteStatus, {0x0B}));
  // The refused status byte is not stored even in part: ACKNOWLEDGE and DRIVER were in it too, yet
  // the status stays zero.
  EXPECT_EQ(status(), 0);
  // Bit 0 of word 1 is VERSION_1, and with it the same status write succeeds.
  ASSERT_TRUE(write_features(1, 1));
  EXPECT_TRUE(accepted(kWriteStatus, {0x0B}));
  EXPECT_EQ(status(), 0x0B);
  EXPECT_FALSE(write_features(0, 0)) << "features are fixed once accepted";

  // The configuration: capacity in sectors, then the block size.
  rig().ccw1(kCcwsAt, kReadConf, kSuppressLength, 24, kParamAt);
  EXPECT_EQ(rig().run(*sch_, kCcwsAt).dstat, kChannelEnd | kDeviceEnd);
  EXPECT_EQ(get_le<uint64_t>(at(kParamAt)), 64u);
  EXPECT_EQ(get_le<uint32_t>(at(kParamAt + 20)), 512u);

  // The queue's size limit, and none for a queue the device lacks.
  EXPECT_TRUE(accepted(kReadVqConf, {0, 0, 0, 0}));
  // The queue index goes in as the first halfword and the size limit comes back in the second.
  // Later tests rely on the limit of 256 when they ask for 512.
  EXPECT_EQ(load_be<uint16_t>(at(kParamAt + 2)), 256);
  EXPECT_TRUE(accepted(kReadVqConf, {0, 1, 0, 0}));
  EXPECT_EQ(load_be<uint16_t>(at(kParamAt + 2)), 0);

  // A device reset keeps the revision; a subchannel reset forgets it.
  EXPECT_TRUE(accepted(kVdevReset, {}, 0));
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(device_->virtio_device()->guest_features(), 0u);
  EngineError error;
  // Unlike the device reset before it, this also takes the revision away, so even reading the
  // status ends in command reject afterwards.
  ASSERT_TRUE(rig().machine().reset(error)) << error.message();
  rig().enable(*sch_);
  EXPECT_EQ(ccw(kReadStatus, {0}).second, 0x80);
}

TEST_F(VirtioTest, DiskRequestsMoveDataAndInterruptThroughClassicIndicators) {
  ASSERT_NO_FATAL_FAILURE(start_disk());
  ASSERT_NO_FATAL_FAILURE(bring_up());

  std::vector<uint8_t> data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::copy(data.begin(), data.end(), at(kBuffersAt + 0x1000));
  EXPECT_EQ(disk_request(kBlkOut, 10, kBuffersAt + 0x1000, 1024, false), kBlkOk);
  EXPECT_EQ(file_bytes(path_, 10 * 512, 1024), data);
  // The queue's bit (the rightmost of the doubleword for queue 0) and an unsolicited interruption.
  EXPECT_EQ(load_be<uint64_t>(at(kIndicatorsAt)), 1u);

  // A read spread over two buffers, in one request.
  std::fill_n(at(kBuffersAt + 0x2000), 1024, 0);
  uint8_t* header = at(kBuffersAt);
  put_le<uint32_t>(header, kBlkIn);
  put_le<uint64_t>(header + 8, 10);
  // The 1024 bytes are split into 100 and 924, neither a whole number of sectors, to show that
  // buffer boundaries need not follow sectors.
  submit({{kBuffersAt, 16, false},
          {kBuffersAt + 0x2000, 100, true},
          {kBuffersAt + 0x3000, 924, true},
          {kBuffersAt + 0x100, 1, true}});
  const auto [head, written] = next_used();
  EXPECT_EQ(head, 0u);
  // The used length counts what the device wrote: 100 + 924 bytes of data and one status byte,
  // 1025.
  EXPECT_EQ(written, 1025u);
  std::vector<uint8_t> back(at(kBuffersAt + 0x2000), at(kBuffersAt + 0x2000 + 100));
  back.insert(back.end(), at(kBuffersAt + 0x3000), at(kBuffersAt + 0x3000 + 924));
  EXPECT_EQ(back, data);
  EXPECT_TRUE(clear_interruption());

  struct Case {
    const char* name;
    uint32_t type;
    uint64_t sector;
    uint32_t length;
    bool device_writes;
    uint8_t status;
  };
  // The disk has sectors 0 to 63. Two sectors from 63 run over the end by one, and a write at 64
  // starts just behind it. Sector 2^60 times 512 is 2^69, which wraps to offset 0 in 64 bits, so a
  // bounds check on the wrapped offset would let it through.
  const Case cases[] = {
      {"flush", kBlkFlush, 0, 0, false, kBlkOk},
      {"id", kBlkGetId, 0, 20, true, kBlkOk},
      {"read past the end", kBlkIn, 63, 1024, true, kBlkIoError},
      {"write past the end", kBlkOut, 64, 512, false, kBlkIoError},
      {"sector far beyond", kBlkIn, uint64_t{1} << 60, 512, true, kBlkIoError},
      {"partial sector", kBlkOut, 0, 100, false, kBlkIoError},
      {"unknown type", 99, 0, 0, false, kBlkUnsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(disk_request(c.type, c.sector, kBuffersAt + 0x1000, c.length, c.device_writes),
              c.status);
  }
  // The refused writes left the file alone: sector 0 was the target of the partial one, and sector
  // 63 is the last before the one at 64.
  EXPECT_EQ(file_bytes(path_, 0, 512), std::vector<uint8_t>(512, 1));
  EXPECT_EQ(file_bytes(path_, 63 * 512, 512), std::vector<uint8_t>(512, 64));

  // Write zeroes over two sectors.
  uint8_t* range = at(kBuffersAt + 0x1000);
  // The range is its own 16-byte structure of first sector, sector count and flags, sent as the
  // request's data. Sectors 20 and 21 become zero, while sector 22 keeps its pattern byte 23.
  put_le<uint64_t>(range, 20);
  put_le<uint32_t>(range + 8, 2);
  put_le<uint32_t>(range + 12, 0);
  EXPECT_EQ(disk_request(kBlkWriteZeroes, 0, kBuffersAt + 0x1000, 16, false), kBlkOk);
  EXPECT_EQ(file_bytes(path_, 20 * 512, 1024), std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(file_bytes(path_, 22 * 512, 1), std::vector<uint8_t>(1, 23));
  // Bit 0x40 is DEVICE_NEEDS_RESET. A request that fails with an error status is an answer to the
  // driver and must not break the device.
  EXPECT_EQ(status() & 0x40, 0);
}

// The limits a disk offers hold what it serves: a request of the most segments, each of the
// longest size, is one it carries out.
TEST_F(VirtioTest, DiskServesTheLongestRequestItsLimitsAllow) {
  ASSERT_NO_FATAL_FAILURE(start_disk(16 << 20));
  ASSERT_NO_FATAL_FAILURE(bring_up());
  // The size limit in the configuration counts only when its feature was negotiated, so that is
  // checked before the field is read.
  EXPECT_NE(device_->virtio_device()->guest_features() & kBlkSizeMax, 0u);
  rig().ccw1(kCcwsAt, kReadConf, kSuppressLength, 16, kParamAt);
  EXPECT_EQ(rig().run(*sch_, kCcwsAt).dstat, kChannelEnd | kDeviceEnd);
  const uint32_t size_max = get_le<uint32_t>(at(kParamAt + 8));
  const uint32_t seg_max = get_le<uint32_t>(at(kParamAt + 12));
  ASSERT_GT(size_max, 0u);
  ASSERT_GT(seg_max, 0u);
  const uint32_t longest = size_max * seg_max;
  // The data must fit between its start and the end of the 64 MiB of guest storage, or the fill
  // loop would write outside it.
  ASSERT_LE(kBuffersAt + 0x1000 + longest, 64u << 20);
  // Each block of 4096 bytes holds its own number modulo 256, so the comparison of the last block
  // below also shows that the tail of the transfer came from the right place.
  for (uint32_t i = 0; i < longest; ++i) *at(kBuffersAt + 0x1000 + i) = static_cast<uint8_t>(i / 4096);
  EXPECT_EQ(disk_request(kBlkOut, 0, kBuffersAt + 0x1000, longest, false), kBlkOk);
  EXPECT_EQ(file_bytes(path_, longest - 4096, 4096),
            std::vector<uint8_t>(4096, static_cast<uint8_t>((longest - 4096) / 4096)));
  EXPECT_EQ(status() & 0x40, 0);
}

TEST_F(VirtioTest, ReadOnlyDiskIsOfferedAsSuchAndRefusesWrites) {
  ASSERT_NO_FATAL_FAILURE(start_disk(64 * 512, ",readonly=on"));
  ASSERT_NO_FATAL_FAILURE(bring_up());
  EXPECT_NE(device_->virtio_device()->guest_features() & kBlkReadOnly, 0u);
  // A disk that cannot be written does not offer discard either, in contrast to the writable disk
  // of the first test.
  EXPECT_EQ(device_->virtio_device()->guest_features() & kBlkDiscard, 0u);
  std::fill_n(at(kBuffersAt + 0x1000), 512, 0xAB);
  EXPECT_EQ(disk_request(kBlkOut, 0, kBuffersAt + 0x1000, 512, false), kBlkIoError);
  EXPECT_EQ(disk_request(kBlkWriteZeroes, 0, kBuffersAt + 0x1000, 16, false), kBlkIoError);
  EXPECT_EQ(file_bytes(path_, 0, 512), std::vector<uint8_t>(512, 1));
  // Reading still works, and sector 1 holds its pattern byte 2.
  EXPECT_EQ(disk_request(kBlkIn, 1, kBuffersAt + 0x1000, 512, true), kBlkOk);
  EXPECT_EQ(*at(kBuffersAt + 0x1000), 2);
}

TEST_F(VirtioTest, AdapterIndicatorsRaiseOneAdapterInterruptionPerSummary) {
  ASSERT_NO_FATAL_FAILURE(start_disk());
  ASSERT_NO_FATAL_FAILURE(bring_up(true, 5));
  // Classic indicators are refused once adapter indicators are set.
  EXPECT_FALSE(accepted(kSetInd, be64(kIndicatorsAt)));

  // Unlike disk_request(), this leaves the interruption pending, so the test can look at it before
  // taking it.
  auto request = [&] {
    uint8_t* header = at(kBuffersAt);
    put_le<uint32_t>(header, kBlkIn);
    put_le<uint64_t>(header + 8, 0);
    submit({{kBuffersAt, 16, false}, {kBuffersAt + 0x1000, 512, true}, {kBuffersAt + 0x100, 1, true}});
    next_used();
  };
  request();
  EXPECT_EQ(*at(kSummaryAt), 1);
  EXPECT_EQ(*at(kAdapterBitsAt), 0x10) << "bit 3, counted from the left";
  // The mask has one bit for each interruption subclass, counted from the left, so subclass 5 is
  // 0x80 >> 5 = 0x04. With that bit removed, nothing may be pending.
  EXPECT_FALSE(rig().css().interruption_pending(0xFF & ~(0x80 >> 5)));
  const std::optional<IoInterruption> io = rig().harness().wait_io(0);
  ASSERT_TRUE(io.has_value());
  // An adapter interruption is marked by the leftmost bit, with the subclass in the bits from 27
  // up: 5 << 27 is 0x28000000, which gives 0xA8000000. No subchannel is named.
  EXPECT_EQ(io->iiw, 0x80000000U | 5U << 27);
  EXPECT_EQ(io->sch_id, 0u);

  // While the guest has not cleared the summary, no further interruption.
  request();
  // The first interruption has been taken but its summary byte is still 1, so the guest is taken
  // to be still looking and gets no second one.
  EXPECT_FALSE(rig().css().interruption_pending());
  *at(kSummaryAt) = 0;
  *at(kAdapterBitsAt) = 0;
  request();
  EXPECT_TRUE(rig().css().interruption_pending(0x80 >> 5));
  EXPECT_EQ(*at(kAdapterBitsAt), 0x10);
  // Nothing touched the subchannel.
  EXPECT_EQ(rig().status(*sch_).ctrl & kStatusPending, 0);
}

// What a driver does when it is unloaded and when its device goes offline and online again.
TEST_F(VirtioTest, ADriverThatGoesAwayWithdrawsItsIndicatorsAndComesBackWithARevision) {
  for (const bool adapter : {false, true}) {
    SCOPED_TRACE(adapter ? "adapter indicators" : "classic indicators");
    ASSERT_NO_FATAL_FAILURE(start_disk());
    ASSERT_NO_FATAL_FAILURE(bring_up(adapter));
    if (adapter) {
      // The summary indicator may still be named; no indicator bits withdraws.
      std::vector<uint8_t> area(25, 0);
      // The area has zero as the address of the indicator bits, which is what withdraws them. The
      // subclass given here differs from the one at setup and does not matter.
      store_be<uint64_t>(area.data(), kSummaryAt);
      area[24] = 3;
      EXPECT_TRUE(accepted(kSetIndAdapter, area));
    } else {
      // For the classic indicators, address zero is the withdrawal.
      EXPECT_TRUE(accepted(kSetInd, be64(0)));
    }
    EXPECT_TRUE(accepted(kSetConfInd, be64(0)));
    // The withdrawn indicators' storage is the guest's again: a request leaves it alone.
    EXPECT_EQ(disk_request(kBlkFlush, 0, 0, 0, false), kBlkOk);
    EXPECT_EQ(load_be<uint64_t>(at(kIndicatorsAt)), 0u);
    EXPECT_EQ(*at(kSummaryAt), 0);
    EXPECT_EQ(*at(kAdapterBitsAt), 0);
    EXPECT_FALSE(rig().css().interruption_pending());
    // Either kind may be set afresh.
    EXPECT_TRUE(accepted(kSetInd, be64(kIndicatorsAt)));

    // Offline disables the subchannel; online, the driver selects its revision again.
    EXPECT_FALSE(accepted(kSetRev, revision(2)));
    // The block is fetched, changed in one flag and stored back, so the other path settings
    // survive the modification.
    ASSERT_EQ(rig().css().stsch(sch_->sch_id_word(), kSchibAt), cc(0));
    Schib schib = load_schib(at(kSchibAt));
    schib.pmcw.flags &= ~kPmcwEnabled;
    store(at(kSchibAt), schib);
    ASSERT_EQ(rig().css().msch(sch_->sch_id_word(), kSchibAt), cc(0));
    rig().enable(*sch_);
    // Revision 1 differs from the earlier 2, which shows that disabling the subchannel forgot the
    // old choice instead of merely tolerating the same one again.
    EXPECT_TRUE(accepted(kSetRev, revision(1)));
  }
}

TEST_F(VirtioTest, DriverCanSuppressInterruptions) {
  ASSERT_NO_FATAL_FAILURE(start_disk());
  ASSERT_NO_FATAL_FAILURE(bring_up());
  // The first halfword of the available ring holds the driver's flags, and 1 asks for no
  // interruptions. offer() writes from the second halfword on, so the flag stays in place.
  put_le<uint16_t>(at(kAvailAt), 1);
  EXPECT_EQ(disk_request(kBlkFlush, 0, 0, 0, false), kBlkOk);
  EXPECT_EQ(load_be<uint64_t>(at(kIndicatorsAt)), 0u);
  EXPECT_FALSE(rig().css().interruption_pending());
}

TEST_F(VirtioTest, NotificationsNameAnExistingQueueOfAVirtioSubchannel) {
  ASSERT_NO_FATAL_FAILURE(start_disk());
  ChannelSubsystem& css = rig().css();
  const uint64_t id = sch_->sch_id_word();
  const uint64_t einval = static_cast<uint64_t>(-EINVAL);
  EXPECT_EQ(virtio_ccw_diagnose_500(css, 2, id, 0, 0), std::nullopt);
  EXPECT_EQ(virtio_ccw_diagnose_500(css, 3, id, 0, 9), 9u);
  // The disk has queue 0 alone, so queue 1 is already out of range.
  EXPECT_EQ(virtio_ccw_diagnose_500(css, 3, id, 1, 9), einval);
  // Bad subchannel words come in three forms: a neighbouring number with no device, a word without
  // its upper halfword, and one with a bit set above the low 32. The last must not be cut down to
  // a valid word.
  EXPECT_EQ(virtio_ccw_diagnose_500(css, 3, id + 1, 0, 9), einval);
  EXPECT_EQ(virtio_ccw_diagnose_500(css, 3, id & 0xFFFF, 0, 9), einval);
  EXPECT_EQ(virtio_ccw_diagnose_500(css, 3, id | uint64_t{1} << 40, 0, 9), einval);
  // The same through the harness, as a test program outside the engine issues it.
  EXPECT_EQ(rig().harness().execute(fmt::format("diag500 3 {:x} 0 77", id)), "ok gr2 77");
  // EINVAL is 22, and minus 22 as a 64-bit register value is ffffffffffffffea.
  EXPECT_EQ(rig().harness().execute(fmt::format("diag500 3 {:x} 5 77", id)),
            "ok gr2 ffffffffffffffea");
  // An unknown subcode gives no result, which the guest sees as program interruption 6, a
  // specification exception.
  EXPECT_EQ(rig().harness().execute("diag500 1 0 0 0"), "program 0006");
}

// Each way of misprogramming a queue marks the device broken and tells the driver by its
// configuration indicator; the device touches the queue no more until it is reset.
TEST_F(VirtioTest, MisprogrammedQueuesMarkTheDeviceNeedsReset) {
  // The first address behind the 64 MiB of guest storage.
  const uint64_t outside = 64 << 20;
  struct Case {
    const char* name;
    std::function<void(VirtioTest&)> misprogram;
    // A refused CCW carries the news in its own ending interruption.
    bool during_ccw = false;
  };
  const auto chain = [](std::vector<std::tuple<uint64_t, uint32_t, uint16_t, uint16_t>> ds,
                        uint16_t head = 0) {
    // Captures the descriptors and the head by value, because the function runs long after the
    // call that built it has returned.
    return [ds, head](VirtioTest& t) {
      for (size_t i = 0; i < ds.size(); ++i) {
        const auto [address, length, flags, next] = ds[i];
        t.descriptor(static_cast<uint16_t>(i), address, length, flags, next);
      }
      t.offer(head);
    };
  };
  // Each case begins with a running device, so the sole fault is the one it introduces. Wherever a
  // limit is tested, the value lies just past it if possible: head 8 and next 9 for a table of
  // eight, or a buffer that crosses the end of storage by four bytes.
  const Case cases[] = {
      {"size not a power of two",
       [](VirtioTest& t) { EXPECT_FALSE(t.accepted(kSetVq, queue_info(0, 6))); },
       true},
      {"size above the maximum",
       [](VirtioTest& t) { EXPECT_FALSE(t.accepted(kSetVq, queue_info(0, 512))); },
       true},
      {"ring outside storage",
       [&](VirtioTest& t) {
         // A used ring of eight entries needs at least 4 + 8 * 8 = 68 bytes, and just 8 remain
         // before the end of storage.
         EXPECT_FALSE(t.accepted(kSetVq, queue_info(0, 8, kDescAt, kAvailAt, outside - 8)));
       },
       true},
      {"misaligned descriptors",
       [](VirtioTest& t) { EXPECT_FALSE(t.accepted(kSetVq, queue_info(0, 8, kDescAt + 8))); },
       true},
      {"queue set while running",
       [](VirtioTest& t) { EXPECT_FALSE(t.accepted(kSetVq, queue_info(0, 8))); },
       true},
      // Past the table lie descriptors that would make a good request.
      {"head out of range",
       [](VirtioTest& t) {
         put_le<uint32_t>(t.at(kBuffersAt), kBlkFlush);
         // Descriptor 8 leads on to a correct flush request, so a device that failed to check the
         // head would complete it and be caught by the used index.
         t.descriptor(8, kBuffersAt, 16, kNext, 1);
         t.descriptor(1, kBuffersAt + 0x100, 1, kWrite, 0);
         t.offer(8);
       }},
      {"next out of range",
       [](VirtioTest& t) {
         put_le<uint32_t>(t.at(kBuffersAt), kBlkFlush);
         t.descriptor(0, kBuffersAt, 16, kNext, 9);
         t.descriptor(9, kBuffersAt + 0x100, 1, kWrite, 0);
         t.offer(0);
       }},
      {"loop", chain({{kBuffersAt, 16, kNext, 1}, {kBuffersAt + 0x100, 1, kNext, 0}})},
      {"buffer outside storage",
       chain({{kBuffersAt, 16, kNext, 1}, {outside - 4, 8, kWrite, 0}})},
      {"buffer wrapping around",
       chain({{kBuffersAt, 16, kNext, 1}, {~uint64_t{0} - 2, 16, kWrite, 0}})},
      {"readable after writable",
       chain({{kBuffersAt + 0x100, 1, kNext | kWrite, 1}, {kBuffersAt, 16, 0, 0}})},
      {"indirect table outside storage", chain({{outside - 16, 32, kIndirect, 0}})},
      {"indirect within indirect",
       [](VirtioTest& t) {
         t.descriptor(0, kBuffersAt + 0x800, 16, kIndirect, 0);
         // Entry 0 of the indirect table claims to be a table as well, which virtio forbids.
         t.descriptor(0, kBuffersAt + 0xC00, 16, kIndirect, 0, kBuffersAt + 0x800);
         t.offer(0);
       }},
      {"available index far ahead",
       [](VirtioTest& t) {
         // None of the ring has been consumed, so an index of 100 claims more outstanding requests
         // than its eight slots can hold.
         put_le<uint16_t>(t.at(kAvailAt + 2), 100);
         t.notify(0);
       }},
      {"no status byte", chain({{kBuffersAt, 16, 0, 0}})},
      {"empty status buffer", chain({{kBuffersAt, 16, kNext, 1}, {kBuffersAt + 0x100, 0, kWrite, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_disk());
    ASSERT_NO_FATAL_FAILURE(bring_up());
    c.misprogram(*this);
    // No completion may be reported for a broken chain.
    EXPECT_EQ(used_idx(), 0);
    EXPECT_EQ(clear_interruption(), !c.during_ccw);
    EXPECT_EQ(load_be<uint64_t>(at(kConfigIndicatorsAt)), uint64_t{1});
    EXPECT_EQ(status() & 0x40, 0x40);

    // Broken, the device serves nothing; after a reset it works again.
    put_le<uint32_t>(at(kBuffersAt), kBlkFlush);
    // This is a correct flush request, so its being ignored can come only from the broken state.
    descriptor(0, kBuffersAt, 16, kNext, 1);
    descriptor(1, kBuffersAt + 0x100, 1, kWrite, 0);
    offer(0);
    EXPECT_EQ(used_idx(), 0);
    EXPECT_FALSE(clear_interruption());
    ASSERT_TRUE(accepted(kWriteStatus, {0}));
    // After a reset the device counts from zero again. Old indexes left in storage would look like
    // requests already made available, so rings and counters are cleared together.
    std::fill_n(at(kAvailAt), 0x100, 0);
    std::fill_n(at(kUsedAt), 0x100, 0);
    std::fill_n(at(kConfigIndicatorsAt), 8, 0);
    avail_idx_ = 0;
    used_seen_ = 0;
    // The revision has survived the reset, so it is not set a second time.
    ASSERT_NO_FATAL_FAILURE(bring_up(false, 5, false));
    EXPECT_EQ(disk_request(kBlkFlush, 0, 0, 0, false), kBlkOk);
  }
}

TEST_F(VirtioTest, BalloonHoldsItsPropertiesAndTakesPages) {
  for (const bool reporting : {false, true}) {
    SCOPED_TRACE(reporting);
    ASSERT_NO_FATAL_FAILURE(start({"-device", std::string("virtio-balloon-ccw,deflate-on-oom=on,") +
                                                  "free-page-reporting=" + (reporting ? "on" : "off")}));
    rig().ccw1(kCcwsAt, kCmdSenseId, kSuppressLength, 32, kDataAt);
    rig().run(*sch_, kCcwsAt);
    EXPECT_EQ(*at(kDataAt + 3), 5);
    ASSERT_NO_FATAL_FAILURE(bring_up());
    const uint64_t features = device_->virtio_device()->guest_features();
    // The mask covers bit 2, deflate on out-of-memory, and bit 5, free page reporting. The first
    // property is on in both passes; the second follows the loop.
    EXPECT_EQ(features & 0x24, reporting ? 0x24u : 0x04u);
    // Queue 2 takes the reported free pages, so without that feature it has size 0, as a queue
    // that does not exist.
    EXPECT_TRUE(accepted(kReadVqConf, {0, 2, 0, 0}));
    EXPECT_EQ(load_be<uint16_t>(at(kParamAt + 2)), reporting ? 128 : 0);

    // Inflate by three pages.
    for (uint32_t i = 0; i < 3; ++i) put_le<uint32_t>(at(kBuffersAt + 4 * i), 0x100 + i);
    // The request is an array of three little-endian 32-bit page frame numbers, hence 12 bytes.
    // Frame 0x100 is address 0x100000, clear of the rings and buffers in use.
    submit({{kBuffersAt, 12, false}});
    next_used();
    auto* balloon = static_cast<virtio::BalloonDevice*>(device_->virtio_device());
    EXPECT_EQ(balloon->inflated_pages(), 3u);
  }
}

// Records what the adapter sends and delivers frames from the host.
class RecordingNet : public NetBackend {
 public:
  static constexpr TypeInfo kType{.name = "recording-net", .parent = &NetBackend::kType};
  RecordingNet() : NetBackend(kType) {}

  void send(std::span<const std::span<const uint8_t>> pieces) override {
    // The pieces are joined into one frame and copied, so the record does not depend on the
    // sender's storage after the call.
    std::vector<uint8_t> frame;
    for (const auto& piece : pieces) frame.insert(frame.end(), piece.begin(), piece.end());
    sent.push_back(frame);
  }
  void from_host(const std::vector<uint8_t>& frame) { deliver(frame); }

  std::vector<std::vector<uint8_t>> sent;
};

class VirtioNetTest : public VirtioTest {
 protected:
  void SetUp() override {
    // The adapter is built and plugged by hand, because its backend is an object of the test and
    // not something a command line could name.
    rig_ = std::make_unique<CssRig>();
    ASSERT_TRUE(rig_->ok());
    auto made = std::make_unique<VirtioNetCcw>();
    objects_.add(*made);
    // The backend is registered as "net0" before plugging, since the netdev property refers to it
    // by that name.
    objects_.add(net_, "net0");
    adapter_ = rig_->plug(std::move(made), {{"devno", "fe.0.0700"},
                                            {"netdev", "net0"},
                                            {"mac", "02:00:00:aa:bb:cc"}});
    device_ = adapter_.get();
    sch_ = device_->subchannel();
    rig_->enable(*sch_);
    // Transmit on the first ring, receive on the second.
    ASSERT_NO_FATAL_FAILURE(bring_up(false, 5, true, 1, 0));
  }

  // Gives the receive queue one buffer of `length` bytes at `address`.
  void receive_buffer(uint16_t slot, uint64_t address, uint32_t length) {
    uint8_t* d = at(kSecondDescAt + 16 * slot);
    put_le<uint64_t>(d, address);
    put_le<uint32_t>(d + 8, length);
    put_le<uint16_t>(d + 12, kWrite);
    put_le<uint16_t>(d + 14, 0);
    // The index is read back from guest storage because avail_idx_ belongs to the first ring.
    const uint16_t idx = get_le<uint16_t>(at(kSecondAvailAt + 2));
    put_le<uint16_t>(at(kSecondAvailAt + 4 + 2 * (idx % kRingSize)), slot);
    put_le<uint16_t>(at(kSecondAvailAt + 2), idx + 1);
    virtio_ccw_diagnose_500(rig().css(), 3, sch_->sch_id_word(), 0, 0);
  }

  // The adapter is declared last and destroyed first: its destructor detaches from the backend,
  // which must still exist then.
  ObjectContainer objects_;
  RecordingNet net_;
  std::unique_ptr<VirtioNetCcw> adapter_;
};

TEST_F(VirtioNetTest, FramesMoveBothWaysWithTheGivenMac) {
  rig().ccw1(kCcwsAt, kReadConf, kSuppressLength, 8, kParamAt);
  rig().run(*sch_, kCcwsAt);
  // The configuration begins with the six address bytes, followed by a little-endian status of 1,
  // meaning that the link is up.
  EXPECT_THAT(std::vector<uint8_t>(at(kParamAt), at(kParamAt + 8)),
              ElementsAre(0x02, 0, 0, 0xAA, 0xBB, 0xCC, 1, 0));

  // Transmit: the header, then the frame split over two buffers.
  std::vector<uint8_t> frame(60);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i + 1);
  std::fill_n(at(kBuffersAt), 12, 0);
  std::copy(frame.begin(), frame.begin() + 20, at(kBuffersAt + 0x100));
  std::copy(frame.begin() + 20, frame.end(), at(kBuffersAt + 0x200));
  submit({{kBuffersAt, 12, false}, {kBuffersAt + 0x100, 20, false}, {kBuffersAt + 0x200, 40, false}},
         1);
  next_used();
  clear_interruption();
  ASSERT_EQ(net_.sent.size(), 1u);
  // The 12-byte virtio header in front is not part of the frame and must not reach the backend.
  EXPECT_EQ(net_.sent[0], frame);

  // Receive: a frame that finds no buffer waits with the backend, then lands in the first given.
  std::vector<uint8_t> in(64, 0x5A);
  net_.from_host(in);
  EXPECT_EQ(net_.held(), 1u);
  // 1526 bytes are room for the 12-byte header and an Ethernet frame of 1514.
  receive_buffer(0, kBuffersAt + 0x1000, 1526);
  EXPECT_EQ(net_.held(), 0u);
  EXPECT_EQ(get_le<uint16_t>(at(kSecondUsedAt + 2)), 1);
  // The first used entry starts at offset 4 with the descriptor number, and its length follows at
  // 8. The length includes the header: 12 + 64.
  EXPECT_EQ(get_le<uint32_t>(at(kSecondUsedAt + 8)), 12u + 64u);
  EXPECT_EQ(get_le<uint16_t>(at(kBuffersAt + 0x1000 + 10)), 1) << "one buffer";
  EXPECT_EQ(std::vector<uint8_t>(at(kBuffersAt + 0x1000 + 12), at(kBuffersAt + 0x1000 + 76)), in);
  // Queue 0 is the rightmost bit. The mask leaves out the bit of queue 1, which the transmission
  // before has set.
  EXPECT_EQ(load_be<uint64_t>(at(kIndicatorsAt)) & 1, 1u);

  // A buffer too small loses the frame, not the buffer; one too long for any adapter is dropped.
  receive_buffer(1, kBuffersAt + 0x2000, 40);
  net_.from_host(in);
  // The 64-byte frame needs 76 bytes and finds 40. The buffer still comes back as used, with
  // length 0, so the driver can offer it again.
  EXPECT_EQ(get_le<uint16_t>(at(kSecondUsedAt + 2)), 2);
  EXPECT_EQ(get_le<uint32_t>(at(kSecondUsedAt + 16)), 0u);
  net_.from_host(std::vector<uint8_t>(4000, 1));
  EXPECT_EQ(net_.held(), 0u);
  // One frame was lost to the short buffer and one to its length of 4000 bytes.
  EXPECT_EQ(static_cast<virtio::NetDevice*>(device_->virtio_device())->dropped(), 2u);
}

// A SCSI command to the controller's request queue: the response's status, response code, sense
// key and additional sense code, and the data read.
struct ScsiOutcome {
  uint8_t status = 0;
  uint8_t response = 0;
  uint8_t key = 0;
  uint8_t asc = 0;
  std::vector<uint8_t> data;
};

class VirtioScsiTest : public VirtioTest {
 protected:
  void SetUp() override {
    const std::string disk = disk_file(dir_, 64 * 512);
    const std::string tree = dir_.Path("tree");
    iso_ = dir_.Path("cd.iso");
    // The image is made by xorriso on the host, so a host without that tool fails the setup here.
    // Its volume descriptor and its size are used by the tests.
    ASSERT_EQ(std::system(("mkdir -p " + tree + " && echo hello > " + tree + "/HELLO.TXT && " +
                           "xorriso -as mkisofs -quiet -V TORMELCD -o " + iso_ + " " + tree +
                           " 2>/dev/null")
                              .c_str()),
              0);
    path_ = disk;
    const std::string empty_iso = dir_.Path("empty.iso");
    // The temporary stream creates a file of no bytes and closes it at once.
    std::ofstream{empty_iso};
    // Targets are numbered in the order of the SCSI devices: 0 is the hard disk, 1 the CD with the
    // image, 2 a drive without a file and 3 a drive whose image is empty. The tests address them
    // by these numbers.
    ASSERT_NO_FATAL_FAILURE(
        start({"-drive", "if=none,id=d0,format=raw,file=" + disk, "-drive",
               "if=none,id=d1,format=raw,readonly=on,media=cdrom,file=" + iso_, "-drive",
               "if=none,id=d2,media=cdrom", "-device", "virtio-scsi-ccw,id=scsi0,devno=fe.0.0101",
               "-device", "scsi-hd,drive=d0,bus=scsi0.0,bootindex=1", "-device",
               "scsi-cd,drive=d1,bus=scsi0.0", "-device", "scsi-cd,drive=d2,bus=scsi0.0", "-drive",
               "if=none,id=d3,format=raw,readonly=on,file=" + empty_iso, "-device",
               "scsi-cd,drive=d3,bus=scsi0.0"}));
    // Queue 0 carries control requests and queue 1 events, so commands go to queue 2, which is put
    // on the main ring.
    ASSERT_NO_FATAL_FAILURE(bring_up(false, 5, true, kRequestQueue));
  }

  ScsiOutcome command(uint8_t target, std::vector<uint8_t> cdb, uint32_t room = 512,
                      std::vector<uint8_t> data_out = {}) {
    uint8_t* header = at(kBuffersAt);
    // The request is 51 bytes: 8 for the LUN, 8 for the tag, 3 single-byte fields and 32 for the
    // command block, which hence starts at 19.
    std::fill_n(header, 51, 0);
    header[0] = 1;
    header[1] = target;
    header[2] = 0x40;
    std::copy(cdb.begin(), cdb.end(), header + 19);
    std::fill_n(at(kBuffersAt + 0x200), 108, 0xEE);
    std::copy(data_out.begin(), data_out.end(), at(kBuffersAt + 0x1000));
    // Buffers the device reads must come before those it writes, so the order is header, outgoing
    // data, response, incoming data.
    std::vector<Buffer> chain = {{kBuffersAt, 51, false}};
    if (!data_out.empty()) chain.push_back({kBuffersAt + 0x1000, uint32_t(data_out.size()), false});
    chain.push_back({kBuffersAt + 0x200, 108, true});
    if (room > 0) chain.push_back({kBuffersAt + 0x2000, room, true});
    submit(chain, kRequestQueue);
    const auto [head, written] = next_used();
    clear_interruption();
    const uint8_t* response = at(kBuffersAt + 0x200);
    ScsiOutcome outcome{.status = response[10], .response = response[11]};
    // The sense data starts at byte 12 of the response, behind its length. In fixed format the key
    // is in the low half of sense byte 2 and the additional code in byte 12, so shorter sense data
    // leaves both at zero.
    if (get_le<uint32_t>(response) >= 14) {
      outcome.key = response[12 + 2] & 0x0F;
      outcome.asc = response[12 + 12];
    }
    // The used length covers the response as well. A completion of 144 bytes thus means 144 - 108
    // = 36 bytes of data.
    if (written > 108) outcome.data.assign(at(kBuffersAt + 0x2000), at(kBuffersAt + 0x2000 + written - 108));
    // The residual is the part of the offered room that stayed unfilled; it is checked on every
    // command sent through here.
    EXPECT_EQ(get_le<uint32_t>(response + 4), room - outcome.data.size()) << "residual";
    return outcome;
  }

  static constexpr uint16_t kRequestQueue = 2;
  std::string iso_;
};

TEST_F(VirtioScsiTest, DiskAndCdAnswerTheCommandsOfTheirKind) {
  const uint8_t kHd = 0;
  const uint8_t kCd = 1;
  struct Case {
    const char* name;
    uint8_t target;
    std::vector<uint8_t> cdb;
    uint8_t status;
    uint8_t key;
    uint8_t asc;
    std::vector<uint8_t> prefix;  // of the data read
  };
  const uint32_t cd_blocks = static_cast<uint32_t>(std::filesystem::file_size(iso_) / 2048);
  std::vector<uint8_t> cd_capacity(8);
  // READ CAPACITY answers with the address of the last block, one less than their number. The hard
  // disk's 64 sectors accordingly show as 63.
  store_be<uint32_t>(cd_capacity.data(), cd_blocks - 1);
  store_be<uint32_t>(cd_capacity.data() + 4, 2048);
  // A status of 2 is CHECK CONDITION, and the two numbers after it are the sense key and
  // additional code: 5 for an illegal request, 7 for write protection. The data need only begin
  // with the given prefix, since the rest of some answers varies.
  const Case cases[] = {
      {"inquiry hd", kHd, {0x12, 0, 0, 0, 36, 0}, 0, 0, 0, {0x00, 0x00, 0x05}},
      {"inquiry cd", kCd, {0x12, 0, 0, 0, 36, 0}, 0, 0, 0, {0x05, 0x80, 0x05}},
      {"vpd pages", kHd, {0x12, 1, 0, 0, 64, 0}, 0, 0, 0, {0x00, 0x00, 0x00, 0x02, 0x00, 0x83}},
      {"unknown vpd page", kHd, {0x12, 1, 0x42, 0, 64, 0}, 2, 5, 0x24, {}},
      {"test unit ready", kHd, {0x00, 0, 0, 0, 0, 0}, 0, 0, 0, {}},
      {"capacity hd", kHd, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, {0, 0, 0, 63, 0, 0, 2, 0}},
      {"capacity cd", kCd, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, cd_capacity},
      {"capacity 16", kHd, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 0, 0, 0,
       {0, 0, 0, 0, 0, 0, 0, 63, 0, 0, 2, 0}},
      {"report luns", kHd, {0xA0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 0, 0, 0, {0, 0, 0, 8}},
      {"mode sense hd", kHd, {0x1A, 0, 0x3F, 0, 0xFF, 0}, 0, 0, 0, {23, 0, 0x00}},
      {"mode sense cd", kCd, {0x5A, 0, 0x08, 0, 0, 0, 0, 0, 0xFF, 0}, 0, 0, 0, {0, 26, 0, 0x80}},
      {"cd capabilities", kCd, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF, 0}, 0, 0, 0,
       {0, 28, 0, 0x80, 0, 0, 0, 0, 0x2A, 20, 0x03, 0x00, 0x00, 0x00, 0x29, 0x00, 0x02, 0xC0}},
      {"cd's pages", kCd, {0x1A, 0, 0x3F, 0, 0xFF, 0}, 0, 0, 0, {45, 0, 0x80, 0, 0x08}},
      {"hd has no capabilities", kHd, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF, 0}, 2, 5, 0x24, {}},
      {"read past the end", kHd, {0x28, 0, 0, 0, 0, 63, 0, 0, 2, 0}, 2, 5, 0x21, {}},
      {"write to the cd", kCd, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, 7, 0x27, {}},
      {"unknown command", kHd, {0xFF, 0, 0, 0, 0, 0}, 2, 5, 0x20, {}},
      {"cd's volume descriptor", kCd, {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 0, 0, 0,
       {0x01, 'C', 'D', '0', '0', '1'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused write carries one full CD block, so it cannot fail for lack of data. The name is
    // converted to a string so that characters are compared and not pointers.
    const ScsiOutcome outcome = command(c.target, c.cdb, 4096, c.name == std::string("write to the cd")
                                                               ? std::vector<uint8_t>(2048, 1)
                                                               : std::vector<uint8_t>{});
    EXPECT_EQ(outcome.response, 0);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.key, c.key);
    EXPECT_EQ(outcome.asc, c.asc);
    // Stops the test before the iterators below could run past the end of a shorter answer.
    ASSERT_GE(outcome.data.size(), c.prefix.size());
    EXPECT_EQ(std::vector<uint8_t>(outcome.data.begin(), outcome.data.begin() + c.prefix.size()),
              c.prefix);
  }
  // The room is 4096 bytes, but one block was asked for and one block comes.
  EXPECT_EQ(command(kCd, {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 4096).data.size(), 2048u);
  // Response code 3 is the controller's own answer for a bad target, given without any SCSI status
  // from a device.
  EXPECT_EQ(command(7, {0x00, 0, 0, 0, 0, 0}).response, 3) << "no such target";
  // The empty CD drive and the empty image: there, but without a medium.
  for (const uint8_t target : {2, 3}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(command(target, {0x12, 0, 0, 0, 36, 0}).data.at(0), 0x05);
    for (const std::vector<uint8_t>& cdb : {std::vector<uint8_t>{0x00, 0, 0, 0, 0, 0},
                                            std::vector<uint8_t>{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
      const ScsiOutcome empty = command(target, cdb);
      // Sense key 2 with code 0x3A means not ready, medium not present.
      EXPECT_EQ(std::tuple(empty.status, empty.key, empty.asc), std::tuple(2, 2, 0x3A));
    }
  }
}

// The CD answers the questions a driver asks of a CD-ROM drive about its disc, which is one
// finished session of one data track; a hard disk knows none of them.
TEST_F(VirtioScsiTest, CdDescribesItsDiscAsOneFinishedSessionOfOneDataTrack) {
  const uint8_t kHd = 0;
  const uint8_t kCd = 1;
  const uint8_t kEmpty = 2;
  const uint32_t blocks = static_cast<uint32_t>(std::filesystem::file_size(iso_) / 2048);
  std::vector<uint8_t> lead_out_lba(4);
  store_be<uint32_t>(lead_out_lba.data(), blocks);
  // Behind the two seconds before the first block.
  const uint32_t frames = blocks + 150;
  // A second has 75 frames and a minute 4500. With 200 blocks there are 350 frames, which is
  // minute 0, second 4, frame 50.
  const std::vector<uint8_t> lead_out_msf = {0, static_cast<uint8_t>(frames / 4500),
                                             static_cast<uint8_t>(frames / 75 % 60),
                                             static_cast<uint8_t>(frames % 75)};
  const auto toc = [&](std::vector<uint8_t> track_one, std::vector<uint8_t> lead_out) {
    // The length field leaves out its own two bytes: 2 bytes of track numbers plus 8 for each
    // descriptor, so 10 with the lead-out alone and 18 with track 1 as well.
    std::vector<uint8_t> data = {0, track_one.empty() ? uint8_t{10} : uint8_t{18}, 1, 1};
    if (!track_one.empty()) {
      data.insert(data.end(), {0, 0x14, 1, 0});
      data.insert(data.end(), track_one.begin(), track_one.end());
    }
    // Track number 0xAA stands for the lead-out, and 0x14 marks a data track.
    data.insert(data.end(), {0, 0x14, 0xAA, 0});
    data.insert(data.end(), lead_out.begin(), lead_out.end());
    return data;
  };
  // Track 1, data in mode 1, from block 0 to the end.
  std::vector<uint8_t> track(48, 0);
  // The block is 48 bytes long and its length again omits itself, so 46. The size at 24 is a count
  // of blocks, while the field at 28 is the address of the last one.
  track[1] = 46;
  track[2] = track[3] = 1;
  track[5] = 0x04;
  track[6] = 0x01;
  store_be<uint32_t>(&track[24], blocks);
  store_be<uint32_t>(&track[28], blocks - 1);
  struct Case {
    const char* name;
    uint8_t target;
    std::vector<uint8_t> cdb;
    uint8_t key;
    uint8_t asc;
    std::vector<uint8_t> data;
  };
  // Several cases differ just in the allocation length, the last field before the control byte,
  // which cuts the answer short without changing the length stated inside it: the table of
  // contents cut to 4 bytes still says 18.
  const Case cases[] = {
      {"toc", kCd, {0x43, 0, 0, 0, 0, 0, 0, 0, 12 + 8, 0}, 0, 0, toc({0, 0, 0, 0}, lead_out_lba)},
      {"toc in msf", kCd, {0x43, 2, 0, 0, 0, 0, 1, 0, 64, 0}, 0, 0,
       toc({0, 0, 2, 0}, lead_out_msf)},
      {"lead-out alone", kCd, {0x43, 2, 0, 0, 0, 0, 0xAA, 0, 12, 0}, 0, 0, toc({}, lead_out_msf)},
      {"toc header only", kCd, {0x43, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 0, 0, {0, 18, 1, 1}},
      {"no second track", kCd, {0x43, 0, 0, 0, 0, 0, 2, 0, 12, 0}, 5, 0x24, {}},
      {"session", kCd, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 0, 0,
       {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}},
      // An older initiator names the format in the control byte.
      {"session in the control byte", kCd, {0x43, 2, 0, 0, 0, 0, 0, 0, 12, 0x40}, 0, 0,
       {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0}},
      {"full toc", kCd, {0x43, 0, 2, 0, 0, 0, 0, 0, 64, 0}, 5, 0x24, {}},
      {"disc information", kCd, {0x51, 0, 0, 0, 0, 0, 0, 0, 64, 0}, 0, 0,
       {0, 32, 0x0E, 1, 1, 1, 1, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"disc information's length", kCd, {0x51, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 0, 0, {0, 32}},
      {"track information", kCd, {0x51, 1, 0, 0, 0, 0, 0, 0, 64, 0}, 5, 0x24, {}},
      {"track of a block", kCd, {0x52, 0, 0, 0, 0, 5, 0, 0, 64, 0}, 0, 0, track},
      {"track by number", kCd, {0x52, 1, 0, 0, 0, 1, 0, 0, 64, 0}, 0, 0, track},
      {"track of the session", kCd, {0x52, 2, 0, 0, 0, 1, 0, 0, 8, 0}, 0, 0,
       std::vector<uint8_t>(track.begin(), track.begin() + 8)},
      {"block past the track", kCd, {0x52, 0, 0, 0, 0x10, 0, 0, 0, 64, 0}, 5, 0x21, {}},
      {"no track 2", kCd, {0x52, 1, 0, 0, 0, 2, 0, 0, 64, 0}, 5, 0x24, {}},
      {"media event", kCd, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 0, 0, {0, 6, 4, 0x10, 0, 2, 0, 0}},
      {"no event of other classes", kCd, {0x4A, 1, 0, 0, 0x42, 0, 0, 0, 8, 0}, 0, 0,
       {0, 2, 0x80, 0x10}},
      {"events are polled", kCd, {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, 5, 0x24, {}},
      {"empty drive's media event", kEmpty, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 0, 0,
       {0, 6, 4, 0x10, 0, 0, 0, 0}},
      {"empty drive's toc", kEmpty, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 2, 0x3A, {}},
      {"empty drive's disc", kEmpty, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 2, 0x3A, {}},
      {"hd has no toc", kHd, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 5, 0x20, {}},
      {"hd has no configuration", kHd, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 5, 0x20, {}},
      {"hd has no events", kHd, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 5, 0x20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScsiOutcome outcome = command(c.target, c.cdb, 4096);
    EXPECT_EQ(outcome.response, 0);
    // A sense key goes along with CHECK CONDITION, so the expected status follows from the key.
    EXPECT_EQ(outcome.status, c.key == 0 ? 0 : 2);
    EXPECT_EQ(outcome.key, c.key);
    EXPECT_EQ(outcome.asc, c.asc);
    // The whole answer is compared, so surplus bytes are an error as much as wrong ones.
    EXPECT_EQ(outcome.data, c.data);
  }
}

// GET CONFIGURATION: the features of the drive from the one asked for, all of them, the current
// ones or that one alone, and the profile of the disc in it, CD-ROM or DVD-ROM by its size.
TEST_F(VirtioScsiTest, CdConfigurationNamesTheDiscsProfileAndTheDrivesFeatures) {
  const std::string dvd = dir_.Path("dvd.iso");
  // The temporary stream creates the file, and truncate() then extends it to 1 GiB without writing
  // data. That is more than a CD holds, so the disc counts as a DVD.
  ASSERT_EQ(truncate((std::ofstream{dvd}, dvd.c_str()), off_t{1} << 30), 0);
  // Each feature as code:current, in the order given; and the current profile.
  const auto configuration = [&](uint8_t target, uint8_t requested, uint16_t starting,
                                 uint16_t length = 512) {
    std::vector<uint8_t> cdb = {0x46, requested, 0, 0, 0, 0, 0, 0, 0, 0};
    store_be<uint16_t>(&cdb[2], starting);
    store_be<uint16_t>(&cdb[7], length);
    const ScsiOutcome outcome = command(target, cdb, 4096);
    EXPECT_EQ(outcome.status, 0);
    std::string described;
    // Without a full header there is nothing to describe, and the empty string then fails the
    // caller's comparison.
    if (outcome.data.size() < 8) return described;
    // The length in the header does not count its own four bytes. It states the full size even if
    // the allocation length cuts the answer.
    const uint32_t total = load_be<uint32_t>(outcome.data.data()) + 4;
    EXPECT_EQ(outcome.data.size(), std::min<uint32_t>(total, length));
    described = fmt::format("profile {:04x}", load_be<uint16_t>(&outcome.data[6]));
    // A feature has a four-byte head whose last byte is the length of what follows, so the step is
    // 4 plus that byte. The condition stops at a head that was cut off.
    for (size_t at = 8; at + 4 <= outcome.data.size(); at += 4 + outcome.data[at + 3]) {
      const uint8_t* feature = &outcome.data[at];
      described += fmt::format(" {:04x}:{}", load_be<uint16_t>(feature), feature[2] & 1);
      if (load_be<uint16_t>(feature) == 0x0000) {
        // The profile list has entries of four bytes; a star marks the profile of the disc that is
        // present.
        for (size_t p = 4; p < 4u + feature[3]; p += 4) {
          described += fmt::format("({:04x}{})", load_be<uint16_t>(feature + p),
                                   (feature[p + 2] & 1) != 0 ? "*" : "");
        }
      }
      if (load_be<uint16_t>(feature) == 0x0010) {
        described += fmt::format("({}/{})", load_be<uint32_t>(feature + 4),
                                 load_be<uint16_t>(feature + 8));
      }
    }
    return described;
  };
  const uint8_t kCd = 1;
  const uint8_t kEmpty = 2;
  // Request type 0 lists all features from the starting one, type 1 those that are current, and
  // type 2 that single one. For a CD, 001f, reading DVDs, is present but not current, so it drops
  // out with type 1.
  EXPECT_EQ(configuration(kCd, 0, 0),
            "profile 0008 0000:1(0010)(0008*) 0001:1 0002:1 0003:1 0010:1(2048/1) 001e:1 001f:0");
  EXPECT_EQ(configuration(kCd, 1, 0),
            "profile 0008 0000:1(0010)(0008*) 0001:1 0002:1 0003:1 0010:1(2048/1) 001e:1");
  EXPECT_EQ(configuration(kCd, 2, 0x1F), "profile 0008 001f:0");
  EXPECT_EQ(configuration(kCd, 2, 0x28), "profile 0008") << "no such feature";
  EXPECT_EQ(configuration(kCd, 0, 0x20), "profile 0008") << "writes none";
  EXPECT_EQ(configuration(kCd, 0, 3), "profile 0008 0003:1 0010:1(2048/1) 001e:1 001f:0");
  EXPECT_EQ(configuration(kCd, 0, 0, 8), "profile 0008") << "the header alone";
  // Without a disc no profile is current, and the features that depend on a medium are missing.
  EXPECT_EQ(configuration(kEmpty, 1, 0),
            "profile 0000 0000:1(0010)(0008) 0001:1 0002:1 0003:1");
  EXPECT_EQ(command(kCd, {0x46, 3, 0, 0, 0, 0, 0, 0, 8, 0}).key, 5);

  ASSERT_NO_FATAL_FAILURE(
      start({"-drive", "if=none,id=d0,format=raw,readonly=on,media=cdrom,file=" + dvd,
             "-device", "virtio-scsi-ccw,id=scsi0,devno=fe.0.0101",
             "-device", "scsi-cd,drive=d0,bus=scsi0.0"}));
  ASSERT_NO_FATAL_FAILURE(bring_up(false, 5, true, kRequestQueue));
  // With the DVD image the star moves to profile 0010, 001f takes the place of 001e, and the read
  // unit grows from 1 to 16 blocks.
  EXPECT_EQ(configuration(0, 1, 0),
            "profile 0010 0000:1(0010*)(0008) 0001:1 0002:1 0003:1 0010:1(2048/16) 001f:1");
}

// The controller's sectors per command is a transfer its disks carry out; the driver takes it
// as its limit, and a longer one would break the device.
TEST_F(VirtioScsiTest, TheLongestCommandTheControllerOffersIsServed) {
  const std::string big = dir_.Path("big.raw");
  // The file is sparse and reads as zero, which the check behind the written range depends on.
  ASSERT_EQ(truncate((std::ofstream{big}, big.c_str()), 32 << 20), 0);
  ASSERT_NO_FATAL_FAILURE(start({"-drive", "if=none,id=d0,format=raw,file=" + big, "-device",
                                 "virtio-scsi-ccw,id=scsi0,devno=fe.0.0101", "-device",
                                 "scsi-hd,drive=d0,bus=scsi0.0"}));
  ASSERT_NO_FATAL_FAILURE(bring_up(false, 5, true, kRequestQueue));
  rig().ccw1(kCcwsAt, kReadConf, kSuppressLength, 36, kParamAt);
  EXPECT_EQ(rig().run(*sch_, kCcwsAt).dstat, kChannelEnd | kDeviceEnd);
  const uint32_t sectors = get_le<uint32_t>(at(kParamAt + 8));
  ASSERT_GT(sectors, 0u);
  // WRITE(16) has its block address in bytes 2 to 9, here 8, and the number of blocks in bytes 10
  // to 13.
  std::vector<uint8_t> cdb = {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  store_be<uint32_t>(&cdb[10], sectors);
  const ScsiOutcome written = command(0, cdb, 0, std::vector<uint8_t>(size_t{sectors} * 512, 0x3C));
  EXPECT_EQ(written.status, 0);
  // Reads the last byte written and the one behind it: 0x3C and then 0 show that the transfer went
  // to its full length and no further.
  EXPECT_EQ(file_bytes(big, 8 * 512 + size_t{sectors} * 512 - 1, 2), (std::vector<uint8_t>{0x3C, 0}));
  EXPECT_EQ(status() & 0x40, 0);
}

TEST_F(VirtioScsiTest, WritesReachTheDiskAndReadBack) {
  std::vector<uint8_t> data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 3);
  const ScsiOutcome written =
      command(0, {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0}, 0, data);
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(file_bytes(path_, 5 * 512, 1024), data);
  const ScsiOutcome read = command(0, {0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}, 1024);
  EXPECT_EQ(read.data, data);
  // Too little data for the blocks named: refused, and the disk is untouched.
  EXPECT_EQ(command(0, {0x2A, 0, 0, 0, 0, 9, 0, 0, 2, 0}, 0, std::vector<uint8_t>(512, 9)).key, 5);
  // Sector 9 still holds its pattern byte 10, so not even the one block that did arrive was
  // written.
  EXPECT_EQ(file_bytes(path_, 9 * 512, 1), std::vector<uint8_t>(1, 10));
}

TEST_F(VirtioTest, ScsiDisksNeedAControllerBus) {
  const std::string disk = disk_file(dir_, 4096);
  // The names fail in different ways: no controller with that id, a bus number the controller
  // lacks, and an id without a bus number.
  for (const char* bus : {"nosuch.0", "scsi0.1", "scsi0"}) {
    SCOPED_TRACE(bus);
    // Declared before the machine, the lock is held while it is created and until after it would
    // be destroyed.
    BigLockGuard lock;
    EngineError error;
    const auto machine = HarnessMachine::create(
        {"-machine", "tormel-ccw-0.1", "-m", "64M", "-nodefaults", "-drive",
         "if=none,id=d0,format=raw,file=" + disk, "-device", "virtio-scsi-ccw,id=scsi0", "-device",
         std::string("scsi-hd,drive=d0,bus=") + bus},
        error);
    EXPECT_EQ(machine, nullptr);
    // The message must mention the bus, so a machine that fails for some other reason does not
    // pass.
    EXPECT_THAT(error.message(), ::testing::HasSubstr("bus"));
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
