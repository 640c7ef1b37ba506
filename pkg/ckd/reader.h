#pragma once

#include <memory>

#include "pkg/ckd/info.h"
#include "pkg/ckd/layout.h"
#include "pkg/ckd/track.h"

namespace tormel::ckd {

// Presents the tracks of a volume as they lie in a plain image, to several threads at once.
// The readers below borrow their image.
class TrackSource {
 public:
  virtual ~TrackSource() = default;

  // The track must exist, and `buffer` be exactly as long as the volume's tracks.
  virtual Status track(uint32_t number, std::span<uint8_t> buffer) const = 0;
};

class PlainReader final : public TrackSource {
 public:
  PlainReader(const RandomAccess& image, const Info& info) : r_(image), info_(info) {}

  Status track(uint32_t number, std::span<uint8_t> buffer) const override;

 private:
  const RandomAccess& r_;
  const Info info_;
};

// Reads a compressed image.
class CompressedReader final : public TrackSource {
 public:
  Status track(uint32_t number, std::span<uint8_t> buffer) const override;

 private:
  friend Result<std::unique_ptr<CompressedReader>> NewCompressedReader(const RandomAccess&,
                                                                       uint64_t, const Info&);

  CompressedReader(const RandomAccess& image, uint64_t size, const Info& info)
      : r_(image), size_(size), info_(info), form_(info.Wide ? layout::kWide : layout::kNarrow) {}
  Status ReadHeader();
  Status ReadTables();
  Status ReadLevel2Table(uint32_t group, uint64_t offset);
  uint64_t LoadOffset(const uint8_t* entry) const;

  const RandomAccess& r_;
  const uint64_t size_;
  const Info info_;
  const layout::CompressedForm form_;
  std::endian order_ = std::endian::little;
  uint8_t nullfmt_ = 0;
  // Per track: where its image lies and how long it is, or 0 and its null format.
  std::vector<uint64_t> pos_;
  std::vector<uint16_t> len_;
};

// Reads and checks all the tables of a compressed image.
Result<std::unique_ptr<CompressedReader>> NewCompressedReader(const RandomAccess& image,
                                                              uint64_t size, const Info& info);

// The reader for whichever form `info` names.
Result<std::unique_ptr<TrackSource>> OpenTracks(const RandomAccess& image, uint64_t size,
                                                const Info& info);

}  // namespace tormel::ckd
