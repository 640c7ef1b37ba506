/*
 * Serves a guest disk out of a qcow2 file by translating guest offsets through a level 1 and a
 * level 2 table to host clusters. Opening parses the header, loads refcounts and level 2 tables,
 * refuses features the data path does not handle, then opens the backing file. Reads go piece by
 * piece to zeros, the host file or the backing image; writes go through write_cluster, which
 * reuses a cluster or has allocate hand out a new one. The cached tables and next_free_ are shared
 * state under one mutex, which read, write and zero_cluster take and the helpers below them expect
 * to be held.
 */
#include "engine/platform/block/qcow2.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pkg/base/byte_order.h"

namespace tormel::engine::block {
namespace {

constexpr uint8_t kMagic[] = {'Q', 'F', 'I', 0xfb};
constexpr auto kBig = std::endian::big;

// Bits 9 to 55 of a level 1 or level 2 entry hold the host offset: 0x8000000000050000 gives
// 0x50000, with bit 63 a flag beside it. Zero after masking means that nothing is allocated.
constexpr uint64_t kOffsetMask = 0x00fffffffffffe00;
// Set when the cluster an entry points to has a refcount of exactly one, which lets write_cluster
// reuse it without looking the refcount up.
constexpr uint64_t kCopied = uint64_t{1} << 63;
constexpr uint64_t kCompressed = uint64_t{1} << 62;
// In a level 2 entry, the cluster reads as zeros even if a host offset is present. The flag is
// honoured for version 3 only.
constexpr uint64_t kZeroFlag = 1;

// Header fields.
constexpr size_t kVersionAt = 4;
constexpr size_t kBackingOffsetAt = 8;
constexpr size_t kBackingSizeAt = 16;
constexpr size_t kClusterBitsAt = 20;
constexpr size_t kSizeAt = 24;
constexpr size_t kCryptAt = 32;
constexpr size_t kL1SizeAt = 36;
constexpr size_t kL1OffsetAt = 40;
constexpr size_t kRefcountTableAt = 48;
constexpr size_t kRefcountClustersAt = 56;
constexpr size_t kSnapshotsAt = 60;
constexpr size_t kIncompatibleAt = 72;
constexpr size_t kAutoclearAt = 88;
constexpr size_t kRefcountOrderAt = 96;
constexpr size_t kHeaderLengthAt = 100;
// Version 2 headers carry no length field, so their extensions start at this fixed place; version
// 3 states its own length.
constexpr size_t kVersion2HeaderLength = 72;

constexpr uint32_t kBackingFormatExtension = 0xe2792aca;
constexpr uint32_t kExternalDataExtension = 0x44415441;
constexpr uint32_t kEncryptionExtension = 0x0537be77;

// Incompatible feature bits. read_header refuses any bit but the first two, and those two still
// allow a read-only open.
constexpr uint64_t kDirty = 1 << 0;
constexpr uint64_t kCorrupt = 1 << 1;
constexpr uint64_t kExternalData = 1 << 2;
constexpr uint64_t kCompressionType = 1 << 3;
constexpr uint64_t kExtendedL2 = 1 << 4;

// Usable only after open has returned true; qcow2_open drops the object otherwise.
class Qcow2Image final : public Image {
 public:
  Qcow2Image(std::unique_ptr<HostFile> file, bool read_only)
      : Image(file->path(), read_only), file_(std::move(file)) {}

  bool open(const OpenOptions& options, EngineError& error);

  uint64_t length() const override { return size_; }
  int read(uint64_t offset, std::span<uint8_t> buffer) override;
  int write(uint64_t offset, std::span<const uint8_t> bytes) override;
  int zero(uint64_t offset, uint64_t length) override;
  // 1 when the cluster cannot be flagged as zeros.
  int zero_cluster(uint64_t guest);
  int flush() override { return file_->flush(); }

 private:
  using Table = std::vector<uint64_t>;

  bool read_header(EngineError& error);
  bool open_backing(const OpenOptions& options, EngineError& error);
  bool load_refcounts(EngineError& error);
  bool check_clusters(EngineError& error);

  int read_table(uint64_t offset, size_t entries, Table& table);
  // The level 2 table at that host offset, loaded once.
  Table* level2(uint64_t offset, int& status);
  // Null with status 0 means that no block exists, so its clusters count as free; null with a
  // negative status means that loading failed.
  std::vector<uint8_t>* refcount_block(uint64_t index, int& status);
  int refcount(uint64_t cluster, uint64_t& count);
  int set_refcount(uint64_t cluster, uint64_t count);
  // The host offset of a cluster newly counted as in use.
  int allocate(uint64_t& offset);
  // Moves the refcount table to a bigger place at the end of the file.
  int grow_refcount_table();

  // What the guest sees where nothing is allocated.
  int read_unallocated(uint64_t offset, std::span<uint8_t> buffer);
  int write_cluster(uint64_t offset, std::span<const uint8_t> bytes);
  int store_entry(uint64_t guest, uint64_t entry, Table* table, uint64_t table_offset);

  uint64_t cluster_of(uint64_t guest) const { return guest & ~(cluster_size_ - 1); }
  // With 64 KiB clusters (16 bits) and 8192 entries per level 2 table (13 bits), guest offset
  // 0x20030000 has level 1 index 1 and level 2 index 3.
  size_t l1_index(uint64_t guest) const { return guest >> (cluster_bits_ + l2_bits_); }
  size_t l2_index(uint64_t guest) const { return (guest >> cluster_bits_) & (l2_entries_ - 1); }

  std::unique_ptr<HostFile> file_;
  std::unique_ptr<Image> backing_;
  // Not recursive: zero must not hold it when it calls zero_cluster, which takes it.
  std::mutex lock_;

  std::vector<uint8_t> header_;
  uint32_t version_ = 0;
  uint32_t cluster_bits_ = 0;
  uint64_t cluster_size_ = 0;
  uint32_t l2_bits_ = 0;
  uint64_t l2_entries_ = 0;
  uint64_t size_ = 0;
  uint64_t l1_offset_ = 0;
  Table l1_;
  uint64_t refcount_table_offset_ = 0;
  Table refcount_table_;
  uint32_t refcount_bytes_ = 0;
  uint64_t refcounts_per_block_ = 0;
  std::string backing_name_;
  std::string backing_format_;

  // Keyed by the table's host offset. Loaded tables stay for the life of the image, and inserting
  // into an unordered_map leaves pointers to its elements valid, so level2 can hand out plain
  // pointers.
  std::unordered_map<uint64_t, Table> level2_;
  std::unordered_map<uint64_t, std::vector<uint8_t>> refcount_blocks_;
  // The first cluster that may be allocated: past the file and past every counted cluster.
  uint64_t next_free_ = 0;
};

uint64_t load64(const std::vector<uint8_t>& bytes, size_t at) {
  return LoadNumber<uint64_t>(&bytes[at], kBig);
}
uint32_t load32(const std::vector<uint8_t>& bytes, size_t at) {
  return LoadNumber<uint32_t>(&bytes[at], kBig);
}

// Validates the sizes and table positions that the later arithmetic builds on. header_ keeps the
// first cluster, because open looks at the auto-clear bits in it afterwards.
bool Qcow2Image::read_header(EngineError& error) {
  header_.resize(4096);
  if (const int status = file_->read(0, header_); status < 0) {
    return error.set("cannot read the qcow2 header: {}", std::strerror(-status));
  }
  if (!std::equal(std::begin(kMagic), std::end(kMagic), header_.begin())) {
    return error.set("'{}' is not a qcow2 image", path());
  }
  version_ = load32(header_, kVersionAt);
  if (version_ != 2 && version_ != 3) {
    return error.set("qcow2 version {} is not supported", version_);
  }
  cluster_bits_ = load32(header_, kClusterBitsAt);
  if (cluster_bits_ < 9 || cluster_bits_ > 21) {
    return error.set("qcow2 clusters of 2^{} bytes are not supported", cluster_bits_);
  }
  cluster_size_ = uint64_t{1} << cluster_bits_;
  // An entry takes 8 bytes and a level 2 table fills one cluster, hence three bits fewer: 64 KiB
  // clusters give 2^13 = 8192 entries.
  l2_bits_ = cluster_bits_ - 3;
  l2_entries_ = uint64_t{1} << l2_bits_;
  // The extensions and the backing file name are looked up in the first cluster and checked
  // against cluster_size_, so header_ has to hold that cluster whole. For clusters of up to 4096
  // bytes the first read already does.
  if (cluster_size_ > header_.size()) {
    header_.resize(cluster_size_);
    if (const int status = file_->read(0, header_); status < 0) {
      return error.set("cannot read the qcow2 header: {}", std::strerror(-status));
    }
  }
  size_ = load64(header_, kSizeAt);
  if (load32(header_, kCryptAt) != 0) return error.set("encrypted qcow2 images are not supported");
  if (load32(header_, kSnapshotsAt) != 0) {
    return error.set("qcow2 images with internal snapshots are not supported");
  }

  size_t extensions_at = kVersion2HeaderLength;
  // Version 2 has no field for the refcount width; it is fixed at 2^4 = 16 bits.
  uint32_t refcount_order = 4;
  if (version_ == 3) {
    const uint64_t incompatible = load64(header_, kIncompatibleAt);
    if (incompatible & kExternalData) {
      return error.set("qcow2 images with an external data file are not supported");
    }
    if (incompatible & kExtendedL2) {
      return error.set("qcow2 images with extended L2 entries are not supported");
    }
    if (incompatible & kCompressionType) {
      return error.set("qcow2 images with a compression type other than zlib are not supported");
    }
    // Only bits without a name here can still trigger this. An incompatible bit says that a reader
    // who does not know it would misread the image, so it cannot be ignored.
    if (incompatible & ~(kDirty | kCorrupt)) {
      return error.set("qcow2 incompatible features 0x{:x} are not supported", incompatible);
    }
    if (!read_only() && (incompatible & kCorrupt)) {
      return error.set("the qcow2 image is marked corrupt; it can only be opened read-only");
    }
    // With lazy refcounts the counts in the file may lag behind the tables, and allocation builds
    // on them. Reading guest data does not use them, so a read-only open may go on.
    if (!read_only() && (incompatible & kDirty)) {
      return error.set(
          "the qcow2 image was not closed cleanly (lazy refcounts); repair it "
          "with qemu-img check -r all");
    }
    refcount_order = load32(header_, kRefcountOrderAt);
    extensions_at = load32(header_, kHeaderLengthAt);
    // The minimum of 104 bytes takes in the refcount order and header length fields, which end the
    // fixed part parsed here.
    if (extensions_at < kVersion2HeaderLength + 32 || extensions_at > cluster_size_) {
      return error.set("qcow2 header length {} is not valid", extensions_at);
    }
  }
  // Refcounts are handled in whole bytes, so widths of 1, 2 and 4 bits are refused. Order 4 gives
  // 2 bytes, and a 64 KiB block then counts 32768 clusters.
  if (refcount_order < 3 || refcount_order > 6) {
    return error.set("qcow2 refcounts of {} bits are not supported", 1u << refcount_order);
  }
  refcount_bytes_ = (1u << refcount_order) / 8;
  refcounts_per_block_ = cluster_size_ / refcount_bytes_;

  // An extension is a 4-byte type, a 4-byte length and the data. Type 0 ends the list, and types
  // not named here are skipped.
  for (size_t at = extensions_at; at + 8 <= cluster_size_;) {
    const uint32_t type = load32(header_, at);
    const uint32_t length = load32(header_, at + 4);
    if (type == 0) break;
    if (at + 8 + length > cluster_size_) return error.set("a qcow2 header extension is cut short");
    if (type == kBackingFormatExtension) {
      backing_format_.assign(reinterpret_cast<const char*>(&header_[at + 8]), length);
    } else if (type == kExternalDataExtension) {
      return error.set("qcow2 images with an external data file are not supported");
    } else if (type == kEncryptionExtension) {
      return error.set("encrypted qcow2 images are not supported");
    }
    // Data is padded to a multiple of 8 bytes: a length of 5 moves on by 8 + 8 = 16.
    at += 8 + ((uint64_t{length} + 7) & ~uint64_t{7});
  }

  const uint64_t backing_offset = load64(header_, kBackingOffsetAt);
  const uint32_t backing_size = load32(header_, kBackingSizeAt);
  if (backing_offset != 0 && backing_size != 0) {
    if (backing_size > 1023 || backing_offset + backing_size > cluster_size_) {
      return error.set("the qcow2 backing file name is not valid");
    }
    // The stored name has no terminating zero, so its length comes from the header.
    backing_name_.assign(reinterpret_cast<const char*>(&header_[backing_offset]), backing_size);
  }

  const uint64_t l1_size = load32(header_, kL1SizeAt);
  l1_offset_ = load64(header_, kL1OffsetAt);
  const uint64_t span = cluster_size_ * l2_entries_;
  // read and write index l1_ without a check of their own, so the table has to cover the guest
  // size. With 64 KiB clusters one entry spans 512 MiB, and a disk of 1 GiB and one byte needs
  // three. The upper limit is 32 MiB of table, or 4194304 entries.
  if (l1_size < (size_ + span - 1) / span || l1_size > (uint64_t{32} << 20) / 8 ||
      l1_offset_ % cluster_size_ != 0) {
    return error.set("the qcow2 level 1 table ({} entries at {}) does not describe {} bytes",
                     l1_size, l1_offset_, size_);
  }
  if (const int status = read_table(l1_offset_, l1_size, l1_); status < 0) {
    return error.set("cannot read the qcow2 level 1 table: {}", std::strerror(-status));
  }
  refcount_table_offset_ = load64(header_, kRefcountTableAt);
  const uint64_t refcount_clusters = load32(header_, kRefcountClustersAt);
  if (refcount_table_offset_ % cluster_size_ != 0 || refcount_clusters == 0 ||
      refcount_clusters > (1 << 16)) {
    return error.set("the qcow2 refcount table is not valid");
  }
  if (const int status = read_table(refcount_table_offset_, refcount_clusters * cluster_size_ / 8,
                                    refcount_table_);
      status < 0) {
    return error.set("cannot read the qcow2 refcount table: {}", std::strerror(-status));
  }
  return true;
}

// Decodes big-endian entries into host order. The table is resized only after the read has
// succeeded, so a failure leaves it as it was.
int Qcow2Image::read_table(uint64_t offset, size_t entries, Table& table) {
  std::vector<uint8_t> bytes(entries * 8);
  if (offset + bytes.size() > file_->size()) return -EIO;
  if (const int status = file_->read(offset, bytes); status < 0) return status;
  table.resize(entries);
  for (size_t i = 0; i < entries; ++i) table[i] = LoadNumber<uint64_t>(&bytes[i * 8], kBig);
  return 0;
}

bool Qcow2Image::open_backing(const OpenOptions& options, EngineError& error) {
  if (backing_name_.empty()) return true;
  std::filesystem::path name(backing_name_);
  // A relative name counts from the directory of this image, not from the working directory:
  // /disks/a.qcow2 naming base.img opens /disks/base.img.
  if (name.is_relative()) name = std::filesystem::path(path()).parent_path() / name;
  // Read-only whatever the caller's options say, since guest writes land in this image. The format
  // stays empty when the header had no extension for it.
  OpenOptions backing{
      .format = backing_format_, .cache = options.cache, .read_only = true, .name = options.name};
  EngineError cause;
  backing_ = open_image(name.string(), backing, cause);
  if (backing_ == nullptr) {
    return error.set("could not open backing file '{}': {}", name.string(), cause.message());
  }
  return true;
}

// Reads a block on first use and hands out the cached copy afterwards. The low nine bits of a
// table entry are not part of the offset and are masked off.
std::vector<uint8_t>* Qcow2Image::refcount_block(uint64_t index, int& status) {
  status = 0;
  if (index >= refcount_table_.size() || (refcount_table_[index] & ~uint64_t{0x1ff}) == 0) {
    return nullptr;
  }
  auto [found, inserted] = refcount_blocks_.try_emplace(index);
  if (inserted) {
    found->second.resize(cluster_size_);
    const uint64_t at = refcount_table_[index] & ~uint64_t{0x1ff};
    if (at + cluster_size_ > file_->size() || (status = file_->read(at, found->second)) < 0) {
      // A failed bounds check leaves status at 0, which callers would take for a block that does
      // not exist. The cache entry is erased as well, or the next call would find it and treat its
      // contents as loaded.
      if (status == 0) status = -EIO;
      refcount_blocks_.erase(found);
      return nullptr;
    }
  }
  return &found->second;
}

// A cluster without a refcount block yields count 0 and success. Bytes are joined big-endian: 0x01
// and 0x02 give 0x0102 = 258.
int Qcow2Image::refcount(uint64_t cluster, uint64_t& count) {
  int status = 0;
  count = 0;
  const std::vector<uint8_t>* block = refcount_block(cluster / refcounts_per_block_, status);
  if (block == nullptr) return status;
  const uint8_t* entry = &(*block)[(cluster % refcounts_per_block_) * refcount_bytes_];
  for (uint32_t i = 0; i < refcount_bytes_; ++i) count = count << 8 | entry[i];
  return 0;
}

// The block must exist already; allocate creates it first where needed. The cached block is
// changed, then just the bytes of this one entry are written.
int Qcow2Image::set_refcount(uint64_t cluster, uint64_t count) {
  int status = 0;
  const uint64_t index = cluster / refcounts_per_block_;
  std::vector<uint8_t>* block = refcount_block(index, status);
  // refcount_block does not count a missing block as an error, but here it leaves no place to put
  // the count.
  if (block == nullptr) return status < 0 ? status : -EIO;
  const size_t at = (cluster % refcounts_per_block_) * refcount_bytes_;
  for (uint32_t i = 0; i < refcount_bytes_; ++i) {
    (*block)[at + i] = static_cast<uint8_t>(count >> (8 * (refcount_bytes_ - 1 - i)));
  }
  return file_->write((refcount_table_[index] & ~uint64_t{0x1ff}) + at,
                      std::span(*block).subspan(at, refcount_bytes_));
}

bool Qcow2Image::load_refcounts(EngineError& error) {
  // Rounded up, so a partly filled last cluster counts as taken: 200000 bytes in 64 KiB clusters
  // give 4.
  next_free_ = (file_->size() + cluster_size_ - 1) / cluster_size_;
  for (uint64_t index = 0; index < refcount_table_.size(); ++index) {
    int status = 0;
    const std::vector<uint8_t>* block = refcount_block(index, status);
    if (status < 0) {
      return error.set("cannot read qcow2 refcount block {}: {}", index, std::strerror(-status));
    }
    if (block == nullptr) continue;
    // Searching backwards makes the first non-zero entry the block's last one. With 32768 entries
    // per block, entry 5 of block 1 moves next_free_ to at least 32768 + 5 + 1 = 32774, even if
    // the file ends before that.
    for (uint64_t entry = refcounts_per_block_; entry-- > 0;) {
      const uint8_t* bytes = &(*block)[entry * refcount_bytes_];
      if (std::any_of(bytes, bytes + refcount_bytes_, [](uint8_t b) { return b != 0; })) {
        next_free_ = std::max(next_free_, index * refcounts_per_block_ + entry + 1);
        break;
      }
    }
  }
  return true;
}

// try_emplace serves as lookup and insertion in one. A table that could not be read is taken out
// again, so the next call goes to the file instead of finding an empty table.
Qcow2Image::Table* Qcow2Image::level2(uint64_t offset, int& status) {
  status = 0;
  auto [found, inserted] = level2_.try_emplace(offset);
  if (inserted && (status = read_table(offset, l2_entries_, found->second)) < 0) {
    level2_.erase(found);
    return nullptr;
  }
  return &found->second;
}

// Compressed entries use the offset bits differently, while read and write_cluster take them as
// plain host offsets, so a single one refuses the image. The walk also leaves the tables it visits
// in the cache.
bool Qcow2Image::check_clusters(EngineError& error) {
  for (size_t index = 0; index < l1_.size(); ++index) {
    const uint64_t at = l1_[index] & kOffsetMask;
    if (at == 0) continue;
    int status = 0;
    const Table* table = level2(at, status);
    if (table == nullptr) {
      return error.set("cannot read qcow2 level 2 table {}: {}", index, std::strerror(-status));
    }
    if (std::any_of(table->begin(), table->end(),
                    [](uint64_t entry) { return entry & kCompressed; })) {
      return error.set("qcow2 images with compressed clusters are not supported");
    }
  }
  return true;
}

// read_header must come first, since it loads the tables the next two steps walk and the name
// open_backing uses. The header is written only after all of them succeeded, so a refused image
// stays unchanged.
bool Qcow2Image::open(const OpenOptions& options, EngineError& error) {
  if (!read_header(error) || !load_refcounts(error) || !check_clusters(error) ||
      !open_backing(options, error)) {
    return false;
  }
  // Nothing here keeps the bitmaps that auto-clear features describe, so they go.
  if (!read_only() && version_ == 3 && load64(header_, kAutoclearAt) != 0) {
    uint8_t zero[8] = {};
    if (const int status = file_->write(kAutoclearAt, zero); status < 0) {
      return error.set("cannot update the qcow2 header: {}", std::strerror(-status));
    }
  }
  return true;
}

// The whole buffer is zeroed first because a backing image may be shorter than this one. If it
// ends 10 bytes after offset, a 20-byte buffer gets 10 bytes of its data and 10 zeros.
int Qcow2Image::read_unallocated(uint64_t offset, std::span<uint8_t> buffer) {
  std::fill(buffer.begin(), buffer.end(), 0);
  if (backing_ == nullptr) return 0;
  const uint64_t backing_length = backing_->length();
  if (offset >= backing_length) return 0;
  const size_t present = std::min<uint64_t>(buffer.size(), backing_length - offset);
  return backing_->read(offset, buffer.first(present));
}

int Qcow2Image::read(uint64_t offset, std::span<uint8_t> buffer) {
  // Comparing with size_ - offset avoids a sum that could wrap around for a large request.
  if (offset > size_ || buffer.size() > size_ - offset) return -EIO;
  const std::lock_guard lock(lock_);
  size_t done = 0;
  while (done < buffer.size()) {
    const uint64_t guest = offset + done;
    const uint64_t within = guest - cluster_of(guest);
    // A piece ends at the cluster boundary, since neighbouring guest clusters may lie anywhere in
    // the file. With 64 KiB clusters, 10000 bytes at 60000 split into 5536 and 4464.
    const std::span<uint8_t> piece = std::span(buffer).subspan(
        done, std::min<uint64_t>(cluster_size_ - within, buffer.size() - done));
    done += piece.size();
    const uint64_t l2_at = l1_[l1_index(guest)] & kOffsetMask;
    uint64_t entry = 0;
    if (l2_at != 0) {
      int status = 0;
      const Table* table = level2(l2_at, status);
      if (table == nullptr) return status;
      entry = (*table)[l2_index(guest)];
    }
    int status;
    // The flag is tested before the offset, because a zeroed cluster may keep a host cluster with
    // old data in it. An entry of 0, from a missing table or an unused slot, ends in
    // read_unallocated.
    if (version_ == 3 && (entry & kZeroFlag)) {
      std::fill(piece.begin(), piece.end(), 0);
      status = 0;
    } else if ((entry & kOffsetMask) != 0) {
      status = file_->read((entry & kOffsetMask) + within, piece);
    } else {
      status = read_unallocated(guest, piece);
    }
    if (status < 0) return status;
  }
  return 0;
}

// Repeats until the cluster at next_free_ has a refcount block to be counted in. Growing the table
// or adding a block uses up clusters itself and moves next_free_, so the candidate is worked out
// anew each time.
int Qcow2Image::allocate(uint64_t& offset) {
  for (;;) {
    const uint64_t cluster = next_free_;
    const uint64_t index = cluster / refcounts_per_block_;
    if (index >= refcount_table_.size()) {
      if (const int status = grow_refcount_table(); status < 0) return status;
      continue;
    }
    if ((refcount_table_[index] & ~uint64_t{0x1ff}) != 0) {
      if (const int status = set_refcount(cluster, 1); status < 0) return status;
      next_free_ = cluster + 1;
      offset = cluster * cluster_size_;
      return 0;
    }
    // A new refcount block goes into the first cluster it describes, and counts itself.
    std::vector<uint8_t> block(cluster_size_);
    // This is the low byte of the cluster's big-endian entry. With 2-byte refcounts the first
    // cluster of a block sets byte (0 + 1) * 2 - 1 = 1, which makes its count 0x0001.
    block[(cluster % refcounts_per_block_ + 1) * refcount_bytes_ - 1] = 1;
    const uint64_t at = cluster * cluster_size_;
    if (const int status = file_->write(at, block); status < 0) return status;
    uint8_t entry[8];
    StoreNumber<uint64_t>(entry, at, kBig);
    // The table may point to the block only once the block is in the file; the copies in memory
    // follow after both writes.
    if (const int status = file_->write(refcount_table_offset_ + index * 8, entry); status < 0) {
      return status;
    }
    refcount_table_[index] = at;
    refcount_blocks_[index] = std::move(block);
    next_free_ = cluster + 1;
  }
}

// allocate calls this when next_free_ lies past what the table can describe, so first is at least
// old_entries and the new blocks take slots the old table did not have.
int Qcow2Image::grow_refcount_table() {
  constexpr uint64_t kMostTableClusters = 1 << 16;
  const uint64_t old_entries = refcount_table_.size();
  const uint64_t old_offset = refcount_table_offset_;
  const uint64_t old_clusters = old_entries * 8 / cluster_size_;
  // The new table, and the refcount blocks that count it and themselves, go at the end of the
  // file: the table first, then one block for each group of clusters they fall into.
  const uint64_t start = next_free_;
  uint64_t table_clusters = old_clusters * 2;
  uint64_t first = 0, blocks = 0;
  // The sizes depend on each other: a longer table may need more blocks, and more blocks a longer
  // table. With 512-byte clusters and 2-byte refcounts, a one-cluster table of 64 entries runs out
  // at cluster 16384. Then first is 64, the new table has 2 clusters with 128 entries, and one
  // block counts clusters 16384 to 16386.
  for (;;) {
    first = start / refcounts_per_block_;
    uint64_t end = start + table_clusters + blocks;
    const uint64_t needed = (end - 1) / refcounts_per_block_ - first + 1;
    if (needed > blocks) {
      blocks = needed;
      continue;
    }
    if (first + blocks > table_clusters * cluster_size_ / 8) {
      table_clusters *= 2;
      continue;
    }
    break;
  }
  if (table_clusters > kMostTableClusters) {
    error_report(fmt::format("qcow2: the refcount table of '{}' cannot grow further", path()));
    return -ENOSPC;
  }
  const uint64_t end = start + table_clusters + blocks;
  std::vector<std::vector<uint8_t>> fresh(blocks, std::vector<uint8_t>(cluster_size_));
  for (uint64_t cluster = start; cluster < end; ++cluster) {
    fresh[cluster / refcounts_per_block_ - first]
         [(cluster % refcounts_per_block_ + 1) * refcount_bytes_ - 1] = 1;
  }
  // The new table is built in a copy, so a failure before the header write leaves the one in use
  // as it was.
  Table table = refcount_table_;
  table.resize(table_clusters * cluster_size_ / 8);
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint64_t at = (start + table_clusters + i) * cluster_size_;
    if (const int status = file_->write(at, fresh[i]); status < 0) return status;
    table[first + i] = at;
  }
  std::vector<uint8_t> encoded(table.size() * 8);
  for (size_t i = 0; i < table.size(); ++i) StoreNumber<uint64_t>(&encoded[i * 8], table[i], kBig);
  if (const int status = file_->write(start * cluster_size_, encoded); status < 0) return status;
  // One write switches the image to the new table.
  uint8_t header[12];
  // Offset and cluster count are neighbours in the header, at bytes 48 and 56, so 12 bytes cover
  // both.
  StoreNumber<uint64_t>(&header[0], start * cluster_size_, kBig);
  StoreNumber<uint32_t>(&header[8], static_cast<uint32_t>(table_clusters), kBig);
  if (const int status = file_->write(kRefcountTableAt, header); status < 0) return status;
  refcount_table_ = std::move(table);
  refcount_table_offset_ = start * cluster_size_;
  for (uint64_t i = 0; i < blocks; ++i) refcount_blocks_[first + i] = std::move(fresh[i]);
  next_free_ = end;
  // The old table is free now; should this fail, its clusters are merely leaked.
  for (uint64_t cluster = 0; cluster < old_clusters; ++cluster) {
    // These clusters are not handed out again while the image is open, as next_free_ only moves
    // up.
    if (set_refcount(old_offset / cluster_size_ + cluster, 0) < 0) break;
  }
  return 0;
}

// The table passed in must be the cached one for table_offset, so that memory and file change
// together.
int Qcow2Image::store_entry(uint64_t guest, uint64_t entry, Table* table, uint64_t table_offset) {
  uint8_t bytes[8];
  StoreNumber<uint64_t>(bytes, entry, kBig);
  (*table)[l2_index(guest)] = entry;
  return file_->write(table_offset + l2_index(guest) * 8, bytes);
}

// Handles bytes that lie within one cluster. It overwrites them in place, rewrites the whole
// cluster where it is when it was flagged as zeros, or builds the cluster anew in a fresh place
// when it is unallocated or shared.
int Qcow2Image::write_cluster(uint64_t guest, std::span<const uint8_t> bytes) {
  const uint64_t start = cluster_of(guest);
  const uint64_t within = guest - start;
  const size_t l1 = l1_index(guest);
  uint64_t l2_at = l1_[l1] & kOffsetMask;
  Table* table = nullptr;
  uint64_t entry = 0;
  if (l2_at != 0) {
    int status = 0;
    table = level2(l2_at, status);
    if (table == nullptr) return status;
    entry = (*table)[l2_index(guest)];
  }
  const uint64_t host = entry & kOffsetMask;
  const bool zeroed = version_ == 3 && (entry & kZeroFlag);
  uint64_t count = 0;
  // Without the copied flag the refcount decides. A count of 1 still allows writing in place, and
  // the flag is then added to spare the next lookup.
  if (host != 0 && !(entry & kCopied)) {
    if (const int status = refcount(host / cluster_size_, count); status < 0) return status;
  }
  const bool in_place = host != 0 && ((entry & kCopied) || count == 1);
  // A zeroed cluster cannot take just the new bytes: the old data around them would show once the
  // flag is gone.
  if (in_place && !zeroed) {
    if (const int status = file_->write(host + within, bytes); status < 0) return status;
    return (entry & kCopied) ? 0 : store_entry(guest, entry | kCopied, table, l2_at);
  }

  // The cluster's new contents: the bytes written, and around them what was there before.
  std::vector<uint8_t> contents(cluster_size_);
  // A full cluster needs no old contents, and for a zeroed one the zeros are already there. The
  // unallocated case stops at the guest's end: on a 100000-byte disk with 64 KiB clusters, the
  // second one asks for 34464 bytes.
  if (bytes.size() < cluster_size_ && !zeroed) {
    const int status =
        host != 0 ? file_->read(host, contents)
                  : read_unallocated(
                        start, std::span(contents).first(std::min(cluster_size_, size_ - start)));
    if (status < 0) return status;
  }
  std::copy(bytes.begin(), bytes.end(), contents.begin() + within);

  uint64_t target = host;
  if (!in_place) {
    if (const int status = allocate(target); status < 0) return status;
  }
  uint64_t new_table = 0;
  // An empty level 1 slot needs a cluster for the level 2 table too; both are counted before
  // anything refers to them.
  if (table == nullptr) {
    if (const int status = allocate(new_table); status < 0) return status;
  }
  if (const int status = file_->write(target, contents); status < 0) return status;
  // The new entry leaves out the zero flag, so the contents just written become visible.
  if (table != nullptr) return store_entry(guest, target | kCopied, table, l2_at);

  Table fresh(l2_entries_);
  fresh[l2_index(guest)] = target | kCopied;
  std::vector<uint8_t> encoded(cluster_size_);
  for (size_t i = 0; i < fresh.size(); ++i) StoreNumber<uint64_t>(&encoded[i * 8], fresh[i], kBig);
  if (const int status = file_->write(new_table, encoded); status < 0) return status;
  level2_[new_table] = std::move(fresh);
  uint8_t l1_entry[8];
  StoreNumber<uint64_t>(l1_entry, new_table | kCopied, kBig);
  if (const int status = file_->write(l1_offset_ + l1 * 8, l1_entry); status < 0) return status;
  // Changed only after the write succeeded; until then lookups still find no table in this slot.
  l1_[l1] = new_table | kCopied;
  return 0;
}

// The lock is held for the whole request, so a read through this object does not see half of it.
// An error midway leaves the earlier clusters written.
int Qcow2Image::write(uint64_t offset, std::span<const uint8_t> bytes) {
  if (read_only()) return -EROFS;
  if (offset > size_ || bytes.size() > size_ - offset) return -EIO;
  const std::lock_guard lock(lock_);
  size_t done = 0;
  while (done < bytes.size()) {
    const uint64_t guest = offset + done;
    const size_t piece =
        std::min<uint64_t>(cluster_size_ - (guest - cluster_of(guest)), bytes.size() - done);
    if (const int status = write_cluster(guest, bytes.subspan(done, piece)); status < 0) {
      return status;
    }
    done += piece;
  }
  return 0;
}

int Qcow2Image::zero(uint64_t offset, uint64_t length) {
  if (read_only()) return -EROFS;
  if (offset > size_ || length > size_ - offset) return -EIO;
  for (uint64_t at = offset, end = offset + length; at < end;) {
    const uint64_t next = std::min(cluster_of(at) + cluster_size_, end);
    // The last cluster counts as whole if the range reaches the guest's end. With 64 KiB clusters,
    // 80000 bytes at 60000 give a partial piece up to 65536, a whole cluster up to 131072, and a
    // rest up to 140000 that is whole only if the disk ends there.
    const bool whole = at == cluster_of(at) && (next - at == cluster_size_ || next == size_);
    int status = whole && version_ == 3 ? zero_cluster(at) : 1;
    // Without a zero flag to set, the zeros are written.
    if (status > 0) status = Image::zero(at, next - at);
    if (status < 0) return status;
    at = next;
  }
  return 0;
}

int Qcow2Image::zero_cluster(uint64_t guest) {
  const std::lock_guard lock(lock_);
  const uint64_t l2_at = l1_[l1_index(guest)] & kOffsetMask;
  // Without a level 2 table the cluster reads as zeros already, unless a backing image shows
  // through; then the caller has to write zeros.
  if (l2_at == 0) return backing_ == nullptr ? 0 : 1;
  int status = 0;
  Table* table = level2(l2_at, status);
  if (table == nullptr) return status;
  const uint64_t entry = (*table)[l2_index(guest)];
  if (entry & kZeroFlag) return 0;
  // Keeping the host offset and copied flag lets a later write reuse the cluster instead of
  // allocating another.
  return store_entry(guest, (entry & (kOffsetMask | kCopied)) | kZeroFlag, table, l2_at);
}

}  // namespace

// The size is tested first, so a head shorter than the magic is simply no match.
bool qcow2_probe(std::span<const uint8_t> head) {
  return head.size() >= 4 && std::equal(std::begin(kMagic), std::end(kMagic), head.begin());
}

// Takes over the file. On failure the result is null, error holds the reason, and the file object
// goes away with the image.
std::unique_ptr<Image> qcow2_open(std::unique_ptr<HostFile> file, const OpenOptions& options,
                                  EngineError& error) {
  auto image = std::make_unique<Qcow2Image>(std::move(file), options.read_only);
  if (!image->open(options, error)) return nullptr;
  return image;
}

}  // namespace tormel::engine::block
