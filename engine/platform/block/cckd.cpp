/*
 * Rebuilds plain track images from a compressed volume on demand. open() checks the headers and
 * flattens the two table levels into one entry per track, so it must succeed before the first
 * read. A read is cut at header and track boundaries, and each track comes from a cache slot or is
 * rebuilt from the file by build_track(). One mutex, held for a whole read, covers the slots, the
 * clock that orders them and the staging buffer.
 */
#include "engine/platform/block/cckd.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "pkg/base/byte_order.h"
#include "pkg/ckd/layout.h"
#include "pkg/ckd/random_access.h"
#include "pkg/ckd/track.h"

namespace tormel::engine::block {
namespace {

using namespace ckd::layout;

constexpr size_t kHeaderSize = 512;
// Holds the longest image an entry can name, 65535 bytes, as its length is 16 bits wide.
constexpr size_t kStagingSize = 65536;
// Track numbers stay far below the int32_t limit, so the -1 of an empty slot never equals one.
constexpr uint32_t kMaxTracks = 16777216;
// The smallest track that holds each null-track format.
constexpr uint32_t kNullFormatSize[] = {37, 29, 49277};

class CckdImage final : public Image {
 public:
  CckdImage(std::unique_ptr<HostFile> file) : Image(file->path(), true), file_(std::move(file)) {}

  bool open(std::string_view name, EngineError& error);
  // Widened before multiplying: 16777216 tracks of 65536 bytes come to 2^40, which 32 bits cannot
  // hold.
  uint64_t length() const override { return kHeaderSize + uint64_t{tracks_} * track_size_; }
  int read(uint64_t offset, std::span<uint8_t> buffer) override;

 private:
  struct Entry {
    uint64_t offset;  // 0: a null track, whose format is `length`
    uint16_t length;
  };
  struct Slot {
    std::vector<uint8_t> buffer;
    int32_t track = -1;
    // The value of clock_ at the last use; 0 makes the slot the first to be reused.
    uint64_t stamp = 0;
  };

  // Reads that reach past the end of the file fail.
  int read_file(uint64_t offset, std::span<uint8_t> buffer);
  bool read_level2(uint32_t group, uint64_t at, std::span<const uint8_t> entries,
                   EngineError& error);
  uint64_t number(const uint8_t* at, size_t width) const;
  int build_track(uint32_t track, Slot& slot);
  Slot& slot_for(uint32_t track, int& status);

  std::unique_ptr<HostFile> file_;
  std::mutex lock_;
  std::array<uint8_t, kHeaderSize> header_{};
  uint32_t heads_ = 0;
  uint32_t track_size_ = 0;
  uint32_t tracks_ = 0;
  uint8_t null_format_ = 0;
  std::endian order_ = std::endian::little;
  const CompressedForm* form_ = nullptr;
  std::vector<Entry> track_table_;
  std::array<Slot, kCckdSlots> slots_;
  uint64_t clock_ = 0;
  std::vector<uint8_t> cbuf_;
};

std::string errno_text(int status) { return std::strerror(-status); }

int CckdImage::read_file(uint64_t offset, std::span<uint8_t> buffer) {
  if (!ckd::LiesWithin(offset, buffer.size(), file_->size())) return -EIO;
  return file_->read(offset, buffer);
}

uint64_t CckdImage::number(const uint8_t* at, size_t width) const {
  return width == 8 ? LoadNumber<uint64_t>(at, order_) : LoadNumber<uint32_t>(at, order_);
}

bool CckdImage::open(std::string_view name, EngineError& error) {
  std::array<uint8_t, kHeaderSize> compressed{};
  if (int status = read_file(0, header_);
      status < 0 || (status = read_file(kHeaderSize, compressed)) < 0) {
    return error.set("cannot read the CCKD headers: {}", errno_text(status));
  }
  const std::string_view magic(reinterpret_cast<const char*>(header_.data()), kMagicSize);
  if (magic == kShadowMagic || magic == kWideShadowMagic) {
    return error.set(
        "a CCKD shadow file is not a volume; shadow files are not supported - merge "
        "them into their base first");
  }
  if (magic == kNarrow.magic) {
    form_ = &kNarrow;
  } else if (magic == kWide.magic) {
    form_ = &kWide;
  } else {
    return error.set("not a compressed CKD volume (CKD_C370, CKD_C064)");
  }

  // These two fields are read as little-endian whatever the volume; the second header and the
  // tables follow the order that its options byte gives.
  heads_ = LoadNumber<uint32_t>(&header_[kHeadsAt], std::endian::little);
  track_size_ = LoadNumber<uint32_t>(&header_[kTrackSizeAt], std::endian::little);
  const uint8_t options = compressed[kOptionsAt - kHeaderSize];
  order_ = TableOrder(options);
  const uint32_t level1_count =
      LoadNumber<uint32_t>(&compressed[kLevel1CountAt - kHeaderSize], order_);
  const uint32_t level2_count =
      LoadNumber<uint32_t>(&compressed[kLevel2CountAt - kHeaderSize], order_);
  const uint32_t cylinders =
      LoadNumber<uint32_t>(&compressed[form_->cylinders_at - kHeaderSize], order_);
  null_format_ = compressed[form_->null_format_at - kHeaderSize];

  // read() divides by the track size and home addresses are worked out from the head count, so
  // neither may be zero.
  if (track_size_ < 512 || track_size_ > 65536 || track_size_ % 512 != 0 || heads_ < 1 ||
      heads_ > 256) {
    return error.set("CCKD header: {} heads, {}-byte tracks", heads_, track_size_);
  }
  // read_level2() finds a group's first track by multiplying by kGroupTracks, so a table of
  // another size would be assigned to the wrong tracks.
  if (level2_count != kGroupTracks) {
    return error.set("CCKD header: level 2 tables of {} entries", level2_count);
  }
  // Taken in 64 bits so that a huge cylinder count cannot wrap below the limit. Each started group
  // needs one level 1 entry: 6 tracks need one.
  const uint64_t tracks = uint64_t{heads_} * cylinders;
  if (cylinders == 0 || tracks > kMaxTracks ||
      level1_count != (tracks + kGroupTracks - 1) / kGroupTracks) {
    return error.set("CCKD header: {} cylinders of {} heads and a level 1 table of {} entries",
                     cylinders, heads_, level1_count);
  }
  if (null_format_ > 2) return error.set("CCKD header: null-track format {}", null_format_);
  if (null_format_ == 2 && track_size_ < kNullFormatSize[2]) {
    return error.set("CCKD header: null-track format {} does not fit a track of {} bytes",
                     null_format_, track_size_);
  }
  tracks_ = static_cast<uint32_t>(tracks);
  if (options & 0x80) {
    error_report(
        fmt::format("warning: {} was not closed by the emulator that wrote it, or is "
                    "open in one now: tracks may be stale",
                    name.empty() ? path() : name));
  }

  std::vector<uint8_t> level1(size_t{level1_count} * form_->offset_size);
  // Tracks of a group without a level 2 table keep this entry, which makes them null tracks in the
  // header's format.
  track_table_.assign(tracks_, Entry{0, null_format_});
  if (const int status = read_file(kLevel1TableAt, level1); status < 0) {
    return error.set("cannot read the level 1 table: {}", errno_text(status));
  }
  std::vector<uint8_t> level2(form_->level2_table_size());
  const uint64_t all_ones = form_->offset_size == 8 ? ~uint64_t{0} : uint64_t{0xffffffff};
  for (uint32_t group = 0; group < level1_count; ++group) {
    const uint64_t at = number(&level1[size_t{group} * form_->offset_size], form_->offset_size);
    if (at == 0) continue;
    if (at == all_ones) {
      return error.set("level 1 entry {} refers to a base file, which only a shadow file does",
                       group);
    }
    if (!ckd::LiesWithin(at, level2.size(), file_->size())) {
      return error.set("level 2 table {} lies outside the file", group);
    }
    if (const int status = read_file(at, level2); status < 0) {
      return error.set("cannot read level 2 table {}: {}", group, errno_text(status));
    }
    if (!read_level2(group, at, level2, error)) return false;
  }

  // From here header_ is what readers get, with the plain magic and cleared file sequence bytes of
  // a plain image.
  std::memcpy(header_.data(), kPlainMagic.data(), kMagicSize);
  std::fill_n(&header_[kFileSequenceAt], kFileSequenceSize, 0);
  cbuf_.resize(kStagingSize);
  for (Slot& slot : slots_) slot.buffer.resize(track_size_);
  return true;
}

bool CckdImage::read_level2(uint32_t group, uint64_t, std::span<const uint8_t> entries,
                            EngineError& error) {
  const size_t width = form_->offset_size;
  for (uint32_t index = 0; index < kGroupTracks; ++index) {
    const uint32_t track = group * kGroupTracks + index;
    // The last group may be only partly used: with 6 tracks, entry 6 ends the loop.
    if (track >= tracks_) break;
    const uint8_t* entry = &entries[size_t{index} * form_->level2_entry_size()];
    const uint64_t offset = number(entry, width);
    const uint16_t length = LoadNumber<uint16_t>(entry + width, order_);
    if (offset == 0) {
      // A null track's length names its format. 1 and 2 stand for themselves, above 2 means the
      // header's format, and 0 means format 0 unless the header says 2: with a header format of 1,
      // lengths 0, 1 and 7 give 0, 1 and 1.
      uint16_t format = length == 1 || length == 2 ? length
                        : length > 2               ? null_format_
                        : null_format_ == 2        ? 2
                                                   : 0;
      // Format 2 on a 512-byte track falls back to the header's format, which open() has checked
      // against the track size.
      if (track_size_ < kNullFormatSize[format]) format = null_format_;
      track_table_[track] = {0, format};
      continue;
    }
    // Six bytes are the 5-byte home address and at least one byte of body. The upper limit lets a
    // stored image fit its slot.
    if (length < 6 || length > track_size_ || !ckd::LiesWithin(offset, length, file_->size())) {
      return error.set("track {}: {} bytes at {} is not a track image in this file", track, length,
                       offset);
    }
    track_table_[track] = {offset, length};
  }
  return true;
}

// Fills the slot from the track's image and returns 0 or a negative errno. The buffer must come in
// zeroed, because a short body leaves the tail as it was.
int CckdImage::build_track(uint32_t track, Slot& slot) {
  const Entry& entry = track_table_[track];
  const ckd::HomeAddress address = ckd::HomeAddress::OfTrack(track, heads_);
  std::span<uint8_t> out(slot.buffer);
  if (entry.offset == 0) {
    ckd::FillNullTrack(out, address, entry.length);
    return 0;
  }
  const std::span<uint8_t> image = std::span(cbuf_).first(entry.length);
  if (const int status = read_file(entry.offset, image); status < 0) return status;
  const uint8_t compression = image[0];
  const ckd::HomeAddress found = ckd::HomeAddress::Of(image);
  // The address must match the track asked for, which catches a table entry that points to another
  // track's image. Values up to 3 without a case below end in the default.
  if (compression > 3 || found != address) {
    error_report(
        fmt::format("cckd: track {}: the image at {} has home address {:02x} {:04x} {:04x}", track,
                    entry.offset, compression, found.cylinder, found.head));
    return -EIO;
  }
  // Byte 0 of the image is the compression, so it is not copied; the slot keeps its zero there.
  std::copy(&image[1], &image[ckd::kHomeAddressSize], &out[1]);
  const std::span<const uint8_t> body = image.subspan(ckd::kHomeAddressSize);
  const std::span<uint8_t> rest = out.subspan(ckd::kHomeAddressSize);
  switch (compression) {
    case kStored:
      std::copy(body.begin(), body.end(), rest.begin());
      return 0;
    case kZlib: {
      // Goes in as the room left in the track and comes back as the inflated size. A body too big
      // for the track makes uncompress() fail.
      uLongf length = rest.size();
      if (uncompress(rest.data(), &length, body.data(), body.size()) != Z_OK) {
        error_report(fmt::format("cckd: track {} does not inflate", track));
        return -EIO;
      }
      return 0;
    }
    case kBzip2: {
      unsigned length = rest.size();
      if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(rest.data()), &length,
                                     reinterpret_cast<char*>(const_cast<uint8_t*>(body.data())),
                                     body.size(), 0, 0) != BZ_OK) {
        error_report(fmt::format("cckd: track {} does not decompress with bzip2", track));
        return -EIO;
      }
      return 0;
    }
    default:
      error_report(fmt::format("cckd: track {}: compression {}", track, compression));
      return -EIO;
  }
}

// Returns the slot that holds the track, building it in the least recently used one on a miss.
// With a failing status the slot's contents must not be used.
CckdImage::Slot& CckdImage::slot_for(uint32_t track, int& status) {
  Slot* oldest = &slots_[0];
  for (Slot& slot : slots_) {
    if (slot.track == static_cast<int32_t>(track)) {
      status = 0;
      slot.stamp = ++clock_;
      return slot;
    }
    if (slot.stamp < oldest->stamp) oldest = &slot;
  }
  // Emptied before the build, so that a failure leaves neither the old track's number on
  // overwritten bytes nor a stamp that delays the slot's reuse.
  oldest->track = -1;
  oldest->stamp = 0;
  std::fill(oldest->buffer.begin(), oldest->buffer.end(), 0);
  status = build_track(track, *oldest);
  if (status == 0) {
    oldest->track = static_cast<int32_t>(track);
    oldest->stamp = ++clock_;
  }
  return *oldest;
}

// Copies one piece at a time. With 512-byte tracks, 600 bytes at offset 500 come as 12 from the
// header, 512 from track 0 and 76 from track 1. A failure part-way leaves the earlier pieces in
// the buffer.
int CckdImage::read(uint64_t offset, std::span<uint8_t> buffer) {
  const std::lock_guard lock(lock_);
  size_t done = 0;
  while (done < buffer.size()) {
    const uint64_t position = offset + done;
    size_t piece;
    if (position < kHeaderSize) {
      piece = std::min<size_t>(kHeaderSize - position, buffer.size() - done);
      std::memcpy(&buffer[done], &header_[position], piece);
    } else {
      const uint64_t track = (position - kHeaderSize) / track_size_;
      if (track >= tracks_) return -EIO;
      int status = 0;
      // The next call may reuse this slot, so its bytes are copied out before the loop goes on.
      const Slot& slot = slot_for(static_cast<uint32_t>(track), status);
      if (status < 0) return status;
      const size_t within = (position - kHeaderSize) % track_size_;
      piece = std::min<size_t>(track_size_ - within, buffer.size() - done);
      std::memcpy(&buffer[done], &slot.buffer[within], piece);
    }
    done += piece;
  }
  return 0;
}

}  // namespace

int cckd_probe(std::span<const uint8_t> head) {
  if (head.size() < kMagicSize) return 0;
  const std::string_view magic(reinterpret_cast<const char*>(head.data()), kMagicSize);
  // Shadow files score too, although open() then refuses them.
  return magic == kNarrow.magic || magic == kWide.magic || magic == kShadowMagic ||
                 magic == kWideShadowMagic
             ? 100
             : 0;
}

std::unique_ptr<Image> cckd_open(std::unique_ptr<HostFile> file, std::string_view name,
                                 EngineError& error) {
  auto image = std::make_unique<CckdImage>(std::move(file));
  if (!image->open(name, error)) return nullptr;
  return image;
}

}  // namespace tormel::engine::block
