#include "pkg/ckd/test_image.h"

#include <bzlib.h>
#include <zlib.h>

#include "pkg/base/text.h"
#include "pkg/ckd/reader.h"

namespace tormel::ckd::fixture {
namespace {

std::string Halfword(uint32_t value) { return {char(value >> 8), char(value)}; }

std::string Header(std::string magic, uint32_t track_size, uint32_t heads) {
  magic.resize(512);
  PutNumber(magic, 8, heads, 4);
  PutNumber(magic, 12, track_size, 4);
  magic[16] = '\x90';
  return magic.replace(20, 6, "VOL001");
}

class MemoryImage final : public RandomAccess {
 public:
  explicit MemoryImage(std::string_view bytes) : bytes_(bytes) {}

  Status ReadAt(uint64_t offset, std::span<uint8_t> buffer) const override {
    if (!LiesWithin(offset, buffer.size(), bytes_.size())) return Error("unexpected end of file");
    std::copy_n(bytes_.begin() + offset, buffer.size(), buffer.begin());
    return {};
  }

 private:
  std::string_view bytes_;
};

}  // namespace

void PutNumber(std::string& image, size_t at, uint64_t value, size_t width, bool big_endian) {
  for (size_t i = 0; i < width; ++i)
    image.at(at + (big_endian ? width - 1 - i : i)) = value >> 8 * i;
}

std::string Track(uint32_t number, const std::vector<std::string>& records, uint32_t heads) {
  const std::string address = Halfword(number / heads) + Halfword(number % heads);
  std::string track = '\0' + address;
  for (size_t record = 0; record <= records.size(); ++record) {
    const std::string data = record == 0 ? std::string(8, '\0') : records[record - 1];
    track += address + char(record) + '\0' + Halfword(data.size()) + data;
  }
  return track + std::string(8, '\xff');
}

std::string PlainImage(const std::vector<std::string>& tracks, uint32_t track_size,
                       uint32_t heads) {
  std::string image = Header("CKD_P370", track_size, heads);
  for (std::string track : tracks) {
    track.resize(track_size);
    image += track;
  }
  return image;
}

std::string StoredImage(const std::string& track, int method) {
  std::string body = track.substr(5);
  std::string packed(body.size() + 1024, '\0');
  if (method == 1) {
    uLongf length = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &length, AsBytes(body).data(), body.size());
    body = packed.substr(0, length);
  } else if (method == 2) {
    unsigned length = packed.size();
    BZ2_bzBuffToBuffCompress(packed.data(), &length, body.data(), body.size(), 1, 0, 0);
    body = packed.substr(0, length);
  }
  return char(method) + track.substr(1, 4) + body;
}

std::string CompressedImage::Build() const {
  const size_t width = wide ? 8 : 4;
  const uint32_t groups = (cylinders * heads + 255) / 256;
  std::string image = Header(wide ? "CKD_C064" : "CKD_C370", track_size, heads);
  image.resize(1024 + groups * width);
  image[515] = big_endian ? 2 : 0;
  PutNumber(image, 516, groups, 4, big_endian);
  PutNumber(image, 520, 256, 4, big_endian);
  PutNumber(image, wide ? 524 : 552, cylinders, 4, big_endian);
  image[wide ? 584 : 556] = null_format;

  size_t table = 0;
  for (uint32_t number = 0; number < cylinders * heads; ++number) {
    if (number % 256 == 0) table = 0;
    const bool stored = images.contains(number);
    if (!stored && !null_lengths.contains(number)) continue;
    if (table == 0) {
      table = image.size();
      PutNumber(image, 1024 + number / 256 * width, table, width, big_endian);
      image.resize(table + 256 * 2 * width);
    }
    const size_t entry = table + number % 256 * 2 * width;
    PutNumber(image, entry, stored ? image.size() : 0, width, big_endian);
    PutNumber(image, entry + width, stored ? images.at(number).size() : null_lengths.at(number), 2,
              big_endian);
    if (stored) image += images.at(number);
  }
  return image;
}

std::vector<std::string> SampleImages() {
  std::vector<std::string> samples = {PlainImage({Track(0, {"data"}), ""})};
  for (int variant = 0; variant < 4; ++variant) {
    CompressedImage image{.cylinders = 2, .wide = variant >= 2, .big_endian = variant % 2 == 1};
    for (int method = 0; method < 3; ++method) {
      image.images[method] = StoredImage(Track(method, {std::string(100, 'x')}), method);
    }
    samples.push_back(image.Build());
  }
  return samples;
}

Result<std::vector<std::string>> ReadTracks(std::string_view image, uint32_t limit) {
  const MemoryImage memory(image);
  const Info info = TRY(ReadInfo(memory, image.size()));
  const auto source = TRY(OpenTracks(memory, image.size(), info));
  std::vector<std::string> tracks;
  for (uint32_t number = 0; number < std::min(limit, info.Tracks()); ++number) {
    Bytes buffer(info.TrackSize, 0xee);
    TRY(source->track(number, buffer));
    tracks.emplace_back(AsText(buffer));
  }
  return tracks;
}

}  // namespace tormel::ckd::fixture
