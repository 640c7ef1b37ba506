/*
 * Finds files by path in an ISO 9660 image and reads them or copies them out. Open locates the
 * root directory through the volume descriptors, and Find walks down from it, listing one
 * directory for each part of the path; nothing is cached, so each lookup reads the image again.
 * Boot narrows a lookup to a file within a size limit, and File and Extract build on it. Image
 * data is read through ReadExtent, which checks the range against the size noted at Open and uses
 * pread, so the const methods share no file position.
 */
#include "internal/runtime/iso_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "pkg/base/byte_order.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// The first 16 sectors belong to the system, so the descriptors begin at byte 32768. The last
// number bounds the scan of an image that has no terminator.
constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kLastDescriptor = 63;
constexpr uint8_t kPrimaryDescriptor = 1;
constexpr uint8_t kTerminator = 255;
// The fixed part of a directory record. The identifier follows at byte 33, and its length is in
// byte 32.
constexpr size_t kRecordHeader = 33;
constexpr uint8_t kDirectoryFlag = 0x02;
constexpr uint8_t kNameContinues = 0x01;
constexpr uint8_t kNameCurrentOrParent = 0x02 | 0x04;
constexpr size_t kCopyBytes = 1 << 20;

// ISO 9660 stores these numbers twice, little-endian first, so the four bytes at `at` are the
// first half of the field. The caller makes sure that they lie within `bytes`.
uint32_t Number32(std::span<const uint8_t> bytes, size_t at) {
  return LoadNumber<uint32_t>(&bytes[at], std::endian::little);
}

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The ISO 9660 name without its version and without the dot of a name that has no extension.
std::string ISOName(std::string_view identifier) {
  // "README.;1" becomes "README." here and "README" on the next line. Without a semicolon, find
  // gives npos and substr keeps the whole identifier.
  identifier = identifier.substr(0, identifier.find(';'));
  if (identifier.ends_with('.')) identifier.remove_suffix(1);
  return std::string(identifier);
}

}  // namespace

std::string RockRidgeName(std::span<const uint8_t> record, size_t identifier_length, uint8_t skip) {
  // An identifier of even length is followed by a padding byte, so that the system use area starts
  // at an even offset: lengths 4 and 5 both lead to 38, before `skip` is added.
  size_t at = kRecordHeader + identifier_length + (identifier_length % 2 == 0 ? 1 : 0) + skip;
  std::string name;
  while (at + 4 <= record.size()) {
    const std::string_view signature(reinterpret_cast<const char*>(&record[at]), 2);
    const size_t length = record[at + 2];
    // An entry shorter than its own four-byte header is malformed, and a length of 0 would keep
    // the loop in place for ever. One that runs past the record would be read out of bounds.
    if (length < 4 || at + length > record.size()) break;
    if (signature == "NM" && length >= 5) {
      const uint8_t flags = record[at + 4];
      if (flags & kNameCurrentOrParent) return "";
      // A long name is spread over several NM entries, so the pieces are joined until one comes
      // without the continue flag.
      name.append(reinterpret_cast<const char*>(&record[at + 5]), length - 5);
      if (!(flags & kNameContinues)) break;
    } else if (signature == "ST") {
      break;
    }
    at += length;
  }
  return name;
}

Result<ISOReader> ISOReader::Open(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path);
  UniqueFd owned(fd);
  struct stat facts {};
  if (fstat(fd, &facts) != 0) return SystemError("stat", path);
  ISOReader reader(std::move(owned), BaseName(path), uint64_t(facts.st_size));

  std::string sector(kISOSectorBytes, '\0');
  for (uint32_t number = kFirstDescriptor; number <= kLastDescriptor; ++number) {
    // A failed read ends the scan but not Open: a file too short for sector 16 leaves the root
    // block at 0 and gets the "not an ISO 9660 image" error below.
    if (!reader.ReadExtent(uint64_t{number} * kISOSectorBytes, sector).ok()) break;
    const std::span<const uint8_t> bytes = Bytes(sector);
    if (sector.compare(1, 5, "CD001") != 0 || bytes[0] == kTerminator) break;
    if (bytes[0] == kPrimaryDescriptor) {
      // The root directory's own record starts at byte 156 of the descriptor. 158 and 166 are thus
      // the same offsets 2 and 10 at which List finds a block and a length.
      reader.root_block_ = Number32(bytes, 158);
      reader.root_length_ = Number32(bytes, 166);
    }
  }
  // 0 can mean "none found" because block 0 lies in the system area, where no directory can be.
  if (reader.root_block_ == 0) return Errorf("{} is not an ISO 9660 image", reader.name_);

  // Rock Ridge announces itself in the first record of the root directory.
  if (reader.ReadExtent(uint64_t{reader.root_block_} * kISOSectorBytes, sector).ok()) {
    const std::span<const uint8_t> bytes = Bytes(sector);
    // The first record describes the directory itself and has an identifier of one byte, so its
    // system use area starts at 33 + 1 = 34. Byte 40 is used only if the record is longer than 40
    // bytes. Without this entry skip_ stays 0.
    if (bytes[0] > 40 && sector.compare(34, 2, "SP") == 0 && bytes[38] == 0xbe &&
        bytes[39] == 0xef) {
      reader.skip_ = bytes[40];
    }
  }
  return reader;
}

Status ISOReader::ReadExtent(uint64_t offset, std::span<char> bytes) const {
  // Both numbers come from the image: a sum past its end is the image's fault, not a read error.
  if (offset > size_ || bytes.size() > size_ - offset) {
    return Errorf("{}: {} bytes at byte {} lie beyond the end of the image, which has {}", name_,
                  bytes.size(), offset, size_);
  }
  for (size_t done = 0; done < bytes.size();) {
    // pread may give less than was asked for, so the loop goes on from `done`. The range was
    // within the size noted at Open, so a result of 0 means that the file has shrunk since.
    const ssize_t got =
        pread(fd_.get(), bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError("read", name_);
    if (got == 0) return Errorf("read {}: the image ended early", name_);
    done += size_t(got);
  }
  return {};
}

Result<std::vector<ISOEntry>> ISOReader::List(uint32_t block, uint32_t length) const {
  // Checked before the buffer is allocated, because the length comes from the image.
  if (length == 0 || length > kMaxISODirectoryBytes) {
    return Errorf("a directory of {} bytes is not one", length);
  }
  std::string extent(length, '\0');
  TRY(ReadExtent(uint64_t{block} * kISOSectorBytes, extent));
  const std::span<const uint8_t> bytes = Bytes(extent);

  std::vector<ISOEntry> entries;
  for (size_t at = 0; at < bytes.size();) {
    const size_t record_length = bytes[at];
    if (record_length == 0) {
      // Records do not cross sector boundaries, and the unused end of a sector is zero. A zero at
      // byte 2000 leads on to 2048, where the next record may start.
      at = (at / kISOSectorBytes + 1) * kISOSectorBytes;
      continue;
    }
    // A malformed record ends the listing without an error, and the entries before it are still
    // returned.
    if (record_length < kRecordHeader || at + record_length > bytes.size()) break;
    const std::span<const uint8_t> record = bytes.subspan(at, record_length);
    const size_t identifier_length = record[32];
    if (record_length < kRecordHeader + identifier_length) break;

    std::string name = RockRidgeName(record, identifier_length, skip_);
    if (name.empty()) {
      // The records of the directory itself and of its parent carry the one-byte identifiers 0 and
      // 1. They stay in the list under those names, so "." or ".." in a path does not match them.
      name = ISOName(std::string_view(extent).substr(at + kRecordHeader, identifier_length));
    }
    entries.push_back({.Name = ToUpper(name),
                       .Block = Number32(record, 2),
                       .Length = Number32(record, 10),
                       .Directory = (record[25] & kDirectoryFlag) != 0});
    at += record_length;
  }
  return entries;
}

std::optional<ISOEntry> ISOReader::Find(std::string_view path) const {
  // Starting from an entry for the root lets "/" or an empty path answer the root itself, which
  // FindINS relies on. A directory that cannot be read counts as not found.
  ISOEntry current{.Block = root_block_, .Length = root_length_, .Directory = true};
  for (std::string_view part : Split(Trim(path, "/"), '/')) {
    if (part.empty()) continue;
    if (!current.Directory) return std::nullopt;
    const Result<std::vector<ISOEntry>> entries = List(current.Block, current.Length);
    if (!entries.ok()) return std::nullopt;
    const std::string wanted = ToUpper(part);
    const auto found = std::find_if(entries->begin(), entries->end(),
                                    [&](const ISOEntry& entry) { return entry.Name == wanted; });
    if (found == entries->end()) return std::nullopt;
    current = *found;
  }
  return current;
}

Result<std::optional<ISODescription>> ISOReader::FindINS() const {
  for (const std::string directory : {"/boot/", "/"}) {
    const std::optional<ISOEntry> found = Find(directory);
    if (!found || !found->Directory) continue;
    const Result<std::vector<ISOEntry>> entries = List(found->Block, found->Length);
    if (!entries.ok()) continue;
    std::vector<std::string> names;
    for (const ISOEntry& entry : *entries) {
      if (!entry.Directory && entry.Name.ends_with(".INS")) names.push_back(entry.Name);
    }
    if (names.empty()) continue;
    std::sort(names.begin(), names.end());
    // Names are sorted first, so the choice does not depend on their order in the image. Once a
    // name is chosen, a failure to read it is returned and "/" is not tried.
    return ISODescription{TRY(File(directory + names.front(), kMaxBootTextBytes)), directory};
  }
  return std::nullopt;
}

Result<ISOEntry> ISOReader::Boot(std::string_view path, uint64_t limit) const {
  const std::optional<ISOEntry> found = Find(path);
  if (!found || found->Directory) return Errorf("{} is not in the medium", path);
  if (found->Length > limit) {
    return Errorf("{} is {} bytes, which is not a boot component", path, found->Length);
  }
  return *found;
}

Result<std::string> ISOReader::File(std::string_view path, uint64_t limit) const {
  const ISOEntry entry = TRY(Boot(path, limit));
  std::string contents(entry.Length, '\0');
  TRY(ReadExtent(uint64_t{entry.Block} * kISOSectorBytes, contents));
  return contents;
}

Result<std::string> ISOReader::Extract(std::string_view path,
                                       const std::string& destination) const {
  const ISOEntry entry = TRY(Boot(path, kMaxBootComponentBytes));
  const uint64_t start = uint64_t{entry.Block} * kISOSectorBytes;
  // Refused before anything is written: a record may claim what the image does not hold.
  if (start > size_ || entry.Length > size_ - start) {
    return Errorf("{}: {} claims {} bytes at byte {}, beyond the end of the image", name_, path,
                  entry.Length, start);
  }
  const int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError("open", destination);
  UniqueFd out(fd);
  // At most 1 MiB is held, so 2.5 MiB are copied as 1, 1 and 0.5. For an empty file the loop does
  // not run, and an empty destination is left.
  std::string piece(std::min<uint64_t>(kCopyBytes, entry.Length), '\0');
  for (uint64_t done = 0; done < entry.Length;) {
    const size_t n = size_t(std::min<uint64_t>(piece.size(), entry.Length - done));
    TRY(ReadExtent(start + done, std::span(piece).first(n)));
    for (size_t written = 0; written < n;) {
      const ssize_t wrote = write(fd, piece.data() + written, n - written);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return SystemError("write", destination);
      written += size_t(wrote);
    }
    done += n;
  }
  // A failed write may be reported only by fsync or close, so both results count. Release hands
  // the descriptor over, so that UniqueFd does not close it a second time.
  if (fsync(fd) != 0) return SystemError("fsync", destination);
  if (close(out.Release()) != 0) return SystemError("close", destination);
  return destination;
}

}  // namespace tormel::runtime
