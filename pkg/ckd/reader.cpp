/*
 * Delivers any track of a plain or compressed image in its expanded form. A plain track is read
 * straight from its computed position. For a compressed image the tables are read and checked
 * once, at opening, into two per-track arrays; later calls look only there, then either make up a
 * null track or read and expand a stored one. The header must be read before the tables, since it
 * sets their byte order and the default null format.
 */
#include "pkg/ckd/reader.h"

#include <array>

#include "pkg/base/byte_order.h"
#include "pkg/ckd/track_image.h"

namespace tormel::ckd {

using namespace layout;

Status PlainReader::track(uint32_t number, std::span<uint8_t> buffer) const {
  // Widened first, because 2^20 tracks of 64 KiB go far beyond 32 bits.
  return r_.ReadAt(kDeviceHeaderSize + uint64_t{number} * info_.TrackSize, buffer);
}

Result<std::unique_ptr<CompressedReader>> NewCompressedReader(const RandomAccess& image,
                                                              uint64_t size, const Info& info) {
  // The constructor is private and open only to this friend, which std::make_unique is not.
  std::unique_ptr<CompressedReader> tracks(new CompressedReader(image, size, info));
  TRY(tracks->ReadHeader());
  TRY(tracks->ReadTables());
  return tracks;
}

Result<std::unique_ptr<TrackSource>> OpenTracks(const RandomAccess& image, uint64_t size,
                                                const Info& info) {
  if (info.Format == kFormatPlain) return std::make_unique<PlainReader>(image, info);
  return TRY(NewCompressedReader(image, size, info));
}

Status CompressedReader::ReadHeader() {
  std::array<uint8_t, kLevel1TableAt> header;
  TRY(r_.ReadAt(0, header));
  order_ = TableOrder(header[kOptionsAt]);
  if (LoadNumber<uint32_t>(&header[kLevel2CountAt], order_) != kGroupTracks) {
    return Error("CCKD header: level 2 tables are not of 256 entries");
  }
  nullfmt_ = header[form_.null_format_at];
  if (nullfmt_ > kNullWithBlocks) return Errorf("CCKD header: null-track format {}", nullfmt_);
  const auto groups = LoadNumber<uint32_t>(&header[kLevel1CountAt], order_);
  // For example, 258 tracks need (258 + 255) / 256 = 2 groups. Agreement here also bounds the
  // table read next, as the track count is itself bounded.
  if (groups != GroupCount(info_.Tracks())) {
    return Errorf("CCKD header: {} tracks and a level 1 table of {} entries", info_.Tracks(),
                  groups);
  }
  return {};
}

Status CompressedReader::ReadTables() {
  const uint32_t groups = GroupCount(info_.Tracks());
  Bytes level1(groups * form_.offset_size);
  TRY(r_.ReadAt(kLevel1TableAt, level1).Wrap("level 1 table"));
  // Every track starts as a null track of the header's format, which is what those in a group
  // without a level 2 table remain.
  pos_.assign(info_.Tracks(), 0);
  len_.assign(info_.Tracks(), nullfmt_);
  for (uint32_t group = 0; group < groups; ++group) {
    if (uint64_t offset = LoadOffset(&level1[group * form_.offset_size])) {
      TRY(ReadLevel2Table(group, offset));
    }
  }
  return {};
}

Status CompressedReader::ReadLevel2Table(uint32_t group, uint64_t offset) {
  Bytes table(form_.level2_table_size());
  if (!LiesWithin(offset, table.size(), size_)) {
    return Errorf("level 2 table {} lies outside the file", group);
  }
  TRY(r_.ReadAt(offset, table).Wrap("level 2 table {}", group));

  const uint32_t first = group * kGroupTracks;
  // The last group may be partial; its entries past the last track are ignored.
  for (uint32_t number = first; number < std::min(first + kGroupTracks, info_.Tracks()); ++number) {
    const uint8_t* entry = &table[(number - first) * form_.level2_entry_size()];
    const uint64_t position = LoadOffset(entry);
    // Follows the offset directly: at byte 4 of an 8-byte entry, or byte 8 of a 16-byte one.
    uint16_t length = LoadNumber<uint16_t>(entry + form_.offset_size, order_);
    // Position 0 marks a null track, and the length is then its format. A 7 names no format and
    // gives way to the header's.
    if (position == 0) {
      // Under a default of blocks, 0 means "the default" and not the format of that number.
      if (length > kNullWithBlocks || (length == 0 && nullfmt_ == kNullWithBlocks))
        length = nullfmt_;
    } else if (length <= kHomeAddressSize || length > info_.TrackSize ||
               !LiesWithin(position, length, size_)) {
      return Errorf("track {}: {} bytes at {} is not a track image in this file", number, length,
                    position);
    }
    // Stored only after the checks, so track() can use both values without repeating them.
    pos_[number] = position;
    len_[number] = length;
  }
  return {};
}

uint64_t CompressedReader::LoadOffset(const uint8_t* entry) const {
  return info_.Wide ? LoadNumber<uint64_t>(entry, order_) : LoadNumber<uint32_t>(entry, order_);
}

Status CompressedReader::track(uint32_t number, std::span<uint8_t> buffer) const {
  const HomeAddress address = HomeAddress::OfTrack(number, info_.Heads);
  // No stored image can lie at 0, where the device header is.
  if (pos_[number] == 0) {
    FillNullTrack(buffer, address, len_[number]);
    return {};
  }
  // A buffer per call, so threads reading at once share nothing that changes.
  Bytes image(len_[number]);
  TRY(r_.ReadAt(pos_[number], image).Wrap("track {}", number));
  return ExpandTrack(number, address, image, buffer);
}

}  // namespace tormel::ckd
