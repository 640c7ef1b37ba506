/*
 * Converts a volume image between the plain and the compressed form by way of a temporary file.
 * Convert reads the source's description, refuses unsuitable requests, then writes, syncs,
 * verifies and publishes, in that order; a failure at one step skips the rest. Writing and
 * verifying both read the source through FormattedTracks, so they agree on how never-written
 * tracks look. The target's name appears in the last step, and the temporary name is removed on
 * success and failure alike.
 */
#include "pkg/ckd/convert.h"

#include <unistd.h>

#include <algorithm>

#include "pkg/base/defer.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/random.h"
#include "pkg/base/text.h"
#include "pkg/ckd/track_group.h"

namespace tormel::ckd {
namespace {

constexpr mode_t kVolumeMode = 0640;

// Presents never-written tracks, which are all zeros and lack even a home address, as empty ones.
class FormattedTracks final : public TrackSource {
 public:
  FormattedTracks(std::unique_ptr<TrackSource> source, const Info& info)
      : source_(std::move(source)), heads_(info.Heads), zeros_(info.TrackSize) {}

  Status track(uint32_t number, std::span<uint8_t> buffer) const override {
    TRY(source_->track(number, buffer));
    // Compares as many zeros as the buffer is long, so the buffer must not exceed the track size
    // given at construction.
    if (std::equal(buffer.begin(), buffer.end(), zeros_.data())) {
      FillNullTrack(buffer, HomeAddress::OfTrack(number, heads_), kNullBare);
    }
    return {};
  }

 private:
  const std::unique_ptr<TrackSource> source_;
  const uint32_t heads_;
  const Bytes zeros_;
};

// The compressed form keeps neither the flag byte nor what lies behind the end-of-track marker.
bool SameRecords(std::span<const uint8_t> original, std::span<const uint8_t> copy) {
  const std::span<const uint8_t> used = UsedBytes(original);
  return std::equal(used.begin() + 1, used.end(), copy.begin() + 1);
}

// Reads the source a second time instead of remembering what was written, so a source that changed
// during the conversion fails here too. `expected` must already describe the target's form.
Status Verify(const File& target, const Info& expected, const TrackSource& source) {
  const uint64_t size = TRY(target.Size());
  if (TRY(ReadInfo(target, size)) != expected) return Error("the header differs from the source's");
  const std::unique_ptr<TrackSource> written = TRY(OpenTracks(target, size, expected));
  auto compare = [&](uint32_t number, std::span<uint8_t> original) -> Status {
    Bytes copy(original.size());
    TRY(written->track(number, copy));
    if (!SameRecords(original, copy)) return Errorf("track {} differs from the source's", number);
    return {};
  };
  for (uint32_t group = 0; group < layout::GroupCount(expected.Tracks()); ++group) {
    TRY(VisitGroup(source, expected, group, compare));
  }
  return {};
}

// Stays in the target's directory, because a hard link cannot cross file systems: "/v/a" gives
// "/v/.a.convert-" and a random number.
std::string TemporaryName(const std::string& path) {
  uint32_t digits;
  FillRandom({reinterpret_cast<uint8_t*>(&digits), sizeof digits});
  return JoinPath(DirName(path), fmt::format(".{}.convert-{}", BaseName(path), digits));
}

// A link, unlike a rename, never replaces a file that appeared meanwhile.
Status Publish(const std::string& temporary, const std::string& path) {
  // The mode is set before the link, so the target never appears with another one.
  if (chmod(temporary.c_str(), kVolumeMode) != 0) return SystemError("chmod", temporary);
  if (TEMP_FAILURE_RETRY(link(temporary.c_str(), path.c_str())) != 0) {
    return Errorf("link {} {}: {}", temporary, path, Error::FromErrno());
  }
  return {};
}

}  // namespace

Result<Info> Convert(const std::string& source_path, const std::string& target_path,
                     const Format& format, const Progress& progress) {
  const File source = TRY(File::Open(source_path, O_RDONLY));
  const uint64_t size = TRY(source.Size());
  Info info = TRY(ReadInfo(source, size));
  if (info.Format == format)
    return Errorf("{} is already a {} image", BaseName(source_path), format);
  if (FileExists(target_path)) return Errorf("{} exists", BaseName(target_path));
  if (format != kFormatPlain && format != kFormatCompressed) {
    return Errorf("unknown format {}", Quote(format.str()));
  }
  DeviceHeader header;
  TRY(source.ReadAt(0, header));
  const FormattedTracks tracks(TRY(OpenTracks(source, size, info)), info);
  // The source's tracks are open by now, so `info` can change to describe the target; doing this
  // earlier would open the source in the wrong form.
  info.Format = format;
  info.Wide = false;

  const std::string temporary = TemporaryName(target_path);
  const File target = TRY(File::Open(temporary, O_RDWR | O_CREAT | O_EXCL));
  // Set up only after the exclusive open succeeded, so it cannot delete a file that someone else
  // made under this name. After Publish it drops the extra name and the target keeps the data.
  Defer discard([&] { unlink(temporary.c_str()); });
  auto* write = format == kFormatPlain ? WritePlain : WriteCompressed;
  TRY(write(target, header, tracks, progress, info));
  // The data must reach storage before Publish, or a crash could leave the target's name on an
  // incomplete file.
  TRY(target.Sync());
  TRY(Verify(target, info, tracks).Wrap("verifying the converted volume"));
  TRY(Publish(temporary, target_path));
  return info;
}

}  // namespace tormel::ckd
