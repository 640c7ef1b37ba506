/*
 * Builds an ISO 9660 image in one string. Fields appends the parts of a structure in order, so the
 * offset of each follows from the sizes before it, and Put places the finished bytes at their
 * sector. ISO9660 lays out the files first, because the volume descriptor needs the total size and
 * the directory needs the sector of each file. The fixed structures then fill the sectors below
 * the files.
 */
#include "internal/cloudinit/iso9660.h"

#include <fmt/chrono.h>

#include <algorithm>

#include "pkg/base/byte_order.h"
#include "pkg/base/text.h"

namespace tormel::cloudinit {
namespace {

constexpr uint32_t kSectorSize = 2048;
constexpr std::endian kLittle = std::endian::little;
constexpr std::endian kBig = std::endian::big;

// The sectors before the first of these are the system area, which stays zero.
enum Sector : uint32_t {
  // Readers look for volume descriptors from sector 16 on, up to the terminator. The rest count up
  // from there to the first file at 21, so a new fixed structure has to go before
  // kFirstFileSector.
  kPrimaryDescriptorSector = 16,
  kTerminatorSector,
  kLittlePathTableSector,
  kBigPathTableSector,
  kRootDirectorySector,
  kFirstFileSector,
};

enum class DescriptorType : uint8_t { kPrimary = 1, kTerminator = 255 };
enum class EntryType : uint8_t { kFile = 0, kDirectory = 2 };

// The length is spelled out because a view made from the bare literal would stop at the NUL and be
// empty.
constexpr std::string_view kSelf{"\0", 1};
constexpr std::string_view kParent = "\1";
// The bytes of a directory record before its identifier: 1 + 1 + 8 + 8 + 7 + 1 + 2 + 4 + 1.
constexpr size_t kRecordHeadSize = 33;
// The root's record and its padding byte, as PathTable writes them: 1 + 1 + 4 + 2 + 1 + 1.
constexpr uint32_t kPathTableSize = 10;
constexpr size_t kShortIdentifierSize = 32;
constexpr size_t kLongIdentifierSize = 128;
constexpr size_t kFileIdentifierSize = 37;

// Lays the fields of one structure end to end.
class Fields {
 public:
  Fields& Bytes(std::string_view bytes) {
    bytes_ += bytes;
    return *this;
  }
  Fields& Byte(uint8_t value) { return Number(value, kLittle); }
  Fields& Zeros(size_t count) { return Bytes(std::string(count, '\0')); }
  // Cut or padded with blanks to `size`.
  Fields& Text(std::string text, size_t size) {
    text.resize(size, ' ');
    return Bytes(text);
  }

  // Writes sizeof(T) bytes, so the argument's type sets the width of the field. For an enumerator
  // T has to be named, since an enumeration is not an integral type.
  template <std::unsigned_integral T>
  Fields& Number(T value, std::endian order) {
    char stored[sizeof value];
    StoreNumber<T>(stored, value, order);
    return Bytes({stored, sizeof stored});
  }
  // The format stores many numbers twice, little-endian and then big-endian: as 32 bits, 20
  // becomes 14 00 00 00 00 00 00 14.
  Fields& Both16(uint16_t value) { return Number(value, kLittle).Number(value, kBig); }
  Fields& Both32(uint32_t value) { return Number(value, kLittle).Number(value, kBig); }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// An empty file still takes one.
uint32_t Sectors(const File& file) {
  // Rounds up: 2048 bytes take one sector and 2049 take two.
  return std::max<size_t>((file.Data.size() + kSectorSize - 1) / kSectorSize, 1);
}

// Both forms of a date end with the offset from UTC.
std::string DirTime(const std::tm& now) {
  Fields date;
  // tm_year counts from 1900, as this format does, so 2026 is stored as 126. tm_mon starts at 0
  // but the format's months start at 1.
  date.Byte(now.tm_year).Byte(now.tm_mon + 1).Byte(now.tm_mday);
  return date.Byte(now.tm_hour).Byte(now.tm_min).Byte(now.tm_sec).Byte(0).bytes();
}

// Fourteen digits of date and time, two for hundredths of a second and the offset byte make 17
// bytes.
std::string VolTime(const std::tm& now) { return fmt::format("{:%Y%m%d%H%M%S}00", now) + '\0'; }

std::string ZeroVolTime() { return std::string("0000000000000000") + '\0'; }

std::string DirectoryRecord(std::string_view identifier, uint32_t sector, uint32_t length,
                            EntryType type, const std::tm& now) {
  // A record must have an even length. With a head of 33 bytes, an identifier of 11 gives 44,
  // while one of 16 needs the padding byte to give 50.
  const size_t padding = identifier.size() % 2 == 0 ? 1 : 0;
  return Fields()
      .Byte(kRecordHeadSize + identifier.size() + padding)
      .Byte(0)  // No extended attributes.
      .Both32(sector)
      .Both32(length)
      .Bytes(DirTime(now))
      .Byte(static_cast<uint8_t>(type))
      .Zeros(2)   // Not interleaved.
      .Both16(1)  // Volume sequence number.
      .Byte(identifier.size())
      .Bytes(identifier)
      .Zeros(padding)
      .bytes();
}

// The root is its own parent.
std::string RootRecord(std::string_view identifier, const std::tm& now) {
  // States a full sector however little the directory holds, which is why ISO9660 refuses one that
  // grows beyond it.
  return DirectoryRecord(identifier, kRootDirectorySector, kSectorSize, EntryType::kDirectory, now);
}

Fields Descriptor(DescriptorType type) {
  return Fields().Byte(static_cast<uint8_t>(type)).Bytes("CD001").Byte(1);
}

std::string PrimaryVolumeDescriptor(std::string_view label, uint32_t total_sectors,
                                    const std::tm& now) {
  // Order and sizes fix the offsets: the label lands at byte 40 and the root's record at 156. A
  // field added or resized here moves those after it.
  return Descriptor(DescriptorType::kPrimary)
      .Zeros(1)
      .Text("", kShortIdentifierSize)  // System.
      .Text(ToUpper(label), kShortIdentifierSize)
      .Zeros(8)
      .Both32(total_sectors)
      .Zeros(32)
      .Both16(1)  // Volume set size.
      .Both16(1)  // Volume sequence number.
      .Both16(kSectorSize)
      .Both32(kPathTableSize)
      .Number<uint32_t>(kLittlePathTableSector, kLittle)
      .Zeros(4)  // No second copy of either table.
      .Number<uint32_t>(kBigPathTableSector, kBig)
      .Zeros(4)
      .Bytes(RootRecord(kSelf, now))
      .Text("", kLongIdentifierSize)        // Volume set.
      .Text("TORMEL", kLongIdentifierSize)  // Publisher.
      .Text("TORMEL", kLongIdentifierSize)  // Data preparer.
      .Text("TORMEL", kLongIdentifierSize)  // Application.
      .Text("", 3 * kFileIdentifierSize)    // No copyright, abstract or bibliographic file.
      .Bytes(VolTime(now))                  // Created.
      .Bytes(VolTime(now))                  // Modified.
      .Bytes(ZeroVolTime())                 // Expires.
      .Bytes(VolTime(now))                  // Effective.
      .Byte(1)                              // File structure version.
      .bytes();
}

// Its one record is the root's.
std::string PathTable(std::endian order) {
  constexpr uint16_t kParentNumber = 1;
  Fields table;
  table.Byte(kSelf.size()).Byte(0);
  table.Number<uint32_t>(kRootDirectorySector, order).Number(kParentNumber, order);
  return table.Bytes(kSelf).Zeros(1).bytes();
}

// Grows the image by whole sectors as far as the data needs.
void Put(std::string& image, size_t sector, std::string_view data, size_t sectors = 1) {
  // Never shrinks the image, so the calls can come in any order. New bytes are zero, which fills
  // the rest of a sector. The data must fit in `sectors`.
  image.resize(std::max(image.size(), (sector + sectors) * kSectorSize));
  image.replace(sector * kSectorSize, data.size(), data);
}

}  // namespace

Result<std::string> ISO9660(std::string_view label, const std::vector<File>& files, Time now) {
  const std::tm date = fmt::gmtime(now.unix_seconds());
  std::string image;
  std::string directory = RootRecord(kSelf, date) + RootRecord(kParent, date);
  uint32_t next_sector = kFirstFileSector;
  for (const File& file : files) {
    directory +=
        DirectoryRecord(file.Name + ";1", next_sector, file.Data.size(), EntryType::kFile, date);
    Put(image, next_sector, file.Data, Sectors(file));
    next_sector += Sectors(file);
  }
  if (directory.size() > kSectorSize) {
    return Errorf("cloud-init seed: {} files do not fit one directory sector", files.size());
  }

  // next_sector is now one past the last file and thus the size of the volume: two files of one
  // sector each make it 23.
  Put(image, kPrimaryDescriptorSector, PrimaryVolumeDescriptor(label, next_sector, date));
  Put(image, kTerminatorSector, Descriptor(DescriptorType::kTerminator).bytes());
  Put(image, kLittlePathTableSector, PathTable(kLittle));
  Put(image, kBigPathTableSector, PathTable(kBig));
  Put(image, kRootDirectorySector, directory);
  return image;
}

}  // namespace tormel::cloudinit
