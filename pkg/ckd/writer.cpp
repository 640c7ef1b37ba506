#include "pkg/ckd/writer.h"

#include <algorithm>

#include "pkg/base/byte_order.h"
#include "pkg/ckd/track_group.h"
#include "pkg/ckd/track_image.h"

namespace tormel::ckd {
namespace {

using namespace layout;

template <class T>
void Put(Bytes& bytes, size_t at, std::type_identity_t<T> value) {
  StoreNumber<T>(&bytes[at], value, std::endian::little);
}

Bytes Restamped(const DeviceHeader& source, std::string_view magic) {
  Bytes header(source.begin(), source.end());
  std::copy(magic.begin(), magic.end(), header.begin());
  std::fill_n(&header[kFileSequenceAt], kFileSequenceSize, 0);
  return header;
}

// A stored image or, without one, a null format.
struct PackedTrack {
  Bytes image;
  int null_format = kNullWithEndOfFile;

  bool needs_entry() const { return !image.empty() || null_format != kNullWithEndOfFile; }
};
using PackedGroup = std::array<PackedTrack, kGroupTracks>;

Result<PackedTrack> Pack(uint32_t number, std::span<const uint8_t> track, const Info& info) {
  const HomeAddress address = HomeAddress::OfTrack(number, info.Heads);
  const std::span<const uint8_t> used = UsedBytes(track);
  if (int format = NullFormat(used, address.cylinder, address.head); format >= 0) {
    return PackedTrack{.null_format = format};
  }
  // Stored as it is, it could never be read again.
  if (const HomeAddress found = HomeAddress::Of(track); found != address) {
    return Errorf(
        "track {} has the home address of cylinder {} head {}, which the compressed form "
        "cannot describe",
        number, found.cylinder, found.head);
  }
  Bytes image = PackTrack(used);
  if (image.size() > UINT16_MAX) {
    return Errorf("track {} is {} bytes, which the compressed form cannot describe", number,
                  image.size());
  }
  return PackedTrack{.image = std::move(image)};
}

// The level 2 table followed by the images, for writing at `position`.
Result<Bytes> LayOutGroup(const PackedGroup& tracks, uint64_t position) {
  Bytes group(kNarrow.level2_table_size());
  size_t entry = 0;
  for (const PackedTrack& track : tracks) {
    const bool stored = !track.image.empty();
    const uint16_t length = stored ? track.image.size() : track.null_format;
    Put<uint32_t>(group, entry, stored ? position + group.size() : 0);
    Put<uint16_t>(group, entry + 4, length);
    Put<uint16_t>(group, entry + 6, length);  // The room that the image takes.
    group.insert(group.end(), track.image.begin(), track.image.end());
    entry += kNarrow.level2_entry_size();
  }
  if (position + group.size() > UINT32_MAX) {
    return Error("the compressed volume would pass 4 GiB, which this form cannot address");
  }
  return group;
}

void PutCompressedHeader(Bytes& front, const Info& info, uint32_t file_size) {
  constexpr uint8_t kVersion[] = {0, 3, 1};
  constexpr uint16_t kDefaultLevel = 0xffff;
  std::copy(std::begin(kVersion), std::end(kVersion), &front[kVersionAt]);
  Put<uint32_t>(front, kLevel1CountAt, GroupCount(info.Tracks()));
  Put<uint32_t>(front, kLevel2CountAt, kGroupTracks);
  Put<uint32_t>(front, kFileSizeAt, file_size);
  Put<uint32_t>(front, kBytesInUseAt, file_size);
  Put<uint32_t>(front, kNarrow.cylinders_at, info.Cylinders);
  front[kNarrow.null_format_at] = kNullWithEndOfFile;
  front[kCompressionAt] = kZlib;
  Put<uint16_t>(front, kCompressionParameterAt, kDefaultLevel);
}

}  // namespace

Status WritePlain(const File& out, const DeviceHeader& header, const TrackSource& source,
                  const Progress& progress, const Info& info) {
  TRY(out.WriteAt(0, Restamped(header, kPlainMagic)));
  // Writes to one file take turns anyway, so the threads only fill a buffer.
  Bytes tracks;
  for (uint32_t group = 0; group < GroupCount(info.Tracks()); ++group) {
    const uint32_t first = group * kGroupTracks;
    tracks.resize(size_t{std::min(kGroupTracks, info.Tracks() - first)} * info.TrackSize);
    TRY(VisitGroup(source, info, group, [&](uint32_t number, std::span<uint8_t> track) {
      std::copy(track.begin(), track.end(), &tracks[(number - first) * track.size()]);
      return Status();
    }));
    TRY(out.WriteAt(kDeviceHeaderSize + uint64_t{first} * info.TrackSize, tracks));
    if (progress) progress(first, info.Tracks());
  }
  return {};
}

Status WriteCompressed(const File& out, const DeviceHeader& header, const TrackSource& source,
                       const Progress& progress, const Info& info) {
  const uint32_t groups = GroupCount(info.Tracks());
  Bytes front = Restamped(header, kNarrow.magic);
  front.resize(kLevel1TableAt + groups * kNarrow.offset_size);
  uint64_t end = front.size();

  for (uint32_t group = 0; group < groups; ++group) {
    PackedGroup tracks;
    TRY(VisitGroup(source, info, group, [&](uint32_t number, std::span<uint8_t> track) -> Status {
      tracks[number % kGroupTracks] = TRY(Pack(number, track, info));
      return {};
    }));
    if (progress && !tracks[0].image.empty()) progress(group * kGroupTracks, info.Tracks());
    if (std::none_of(tracks.begin(), tracks.end(), std::mem_fn(&PackedTrack::needs_entry)))
      continue;

    const Bytes bytes = TRY(LayOutGroup(tracks, end));
    TRY(out.WriteAt(end, bytes));
    Put<uint32_t>(front, kLevel1TableAt + group * kNarrow.offset_size, end);
    end += bytes.size();
  }

  // Last, so that an image whose writing stopped part way has no magic.
  PutCompressedHeader(front, info, end);
  return out.WriteAt(0, front);
}

}  // namespace tormel::ckd
