/*
 * Keeps whole tracks of a CKD image in memory slots and finds, appends and formats records in the
 * current one. open sets the track size and buffers that the rest depends on. load_track flushes
 * the old current track, then takes the new one from a slot or reads it; after -EINPROGRESS the
 * caller repeats the call once the resume callback has run. Transfers cover 4096-byte-aligned
 * regions, which can overlap between neighbouring tracks, so written bytes are also copied into
 * the other valid slots. Record changes stay in memory, marked by dirty_, until a flush writes
 * them.
 */
#include "engine/hw/s390x/tormel_eckd_ckd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/platform/byte_order.h"
#include "engine/platform/timer.h"
#include "engine/platform/trace.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kRegionAlignment = 4096;
// A region can start up to 4095 bytes before its track and end up to 4095 bytes after it; the
// slack covers both.
constexpr uint32_t kRegionSlack = 8192;
// Sizes ra_buffer_, so Config::read_ahead must not exceed it.
constexpr uint32_t kMostReadAhead = 16;
constexpr uint32_t kSmallestTrack = 1024;
constexpr uint32_t kLargestTrack = 1048576;
constexpr uint8_t kDeviceType3390 = 0x90;
constexpr char kMagic[] = "CKD_P370";
constexpr size_t kCountSize = 8;
constexpr size_t kR0Offset = 5;

bool is_end_marker(const uint8_t* count) {
  return std::all_of(count, count + kCountSize, [](uint8_t b) { return b == 0xFF; });
}

// R0 as track_reset formats it has no key and 8 data bytes: 8 + 0 + 8 = 16, so the record after it
// starts at 5 + 16 = 21.
uint32_t record_length(const uint8_t* count) {
  return kCountSize + count[5] + load_be<uint16_t>(count + 6);
}

// Track 1050002 is cylinder 70000, head 2: CC holds 70000 - 65536 = 4464 and HH holds 1 << 4 | 2 =
// 0x12. These fields are big-endian, unlike the numbers in the image header.
void store_count(uint8_t* at, uint32_t track, uint8_t r, uint8_t key_length,
                 uint16_t data_length) {
  const uint32_t cylinder = track / kCkdHeads;
  store_be<uint16_t>(at, cc_of(cylinder));
  store_be<uint16_t>(at + 2, hh_of(cylinder, track % kCkdHeads));
  at[4] = r;
  at[5] = key_length;
  store_be<uint16_t>(at + 6, data_length);
}

}  // namespace

// Each bottom half settles its request before calling on_resume_. A resumed program repeats its
// load or flush, which would return -EINPROGRESS again if the in-flight flag were still set.
CkdTrackCache::CkdTrackCache()
    : ra_bh_([this] {
        readahead_done();
        if (on_resume_) on_resume_();
      }),
      wb_bh_([this] {
        write_done();
        if (on_resume_) on_resume_();
      }) {}

CkdTrackCache::~CkdTrackCache() { close(); }

CkdTrackCache::Buffer CkdTrackCache::allocate(size_t size) {
  const size_t rounded = (size + kRegionAlignment - 1) / kRegionAlignment * kRegionAlignment;
  Buffer buffer(static_cast<uint8_t*>(std::aligned_alloc(kRegionAlignment, rounded)));
  if (buffer != nullptr) std::memset(buffer.get(), 0, rounded);
  return buffer;
}

bool CkdTrackCache::open(const Config& config, EngineError& error) {
  config_ = config;
  track_size_ = kCkdTrackSize;
  block::Drive& drive = *config.drive;
  const uint64_t length = drive.length();
  const auto need = [&](uint32_t track_size) {
    // The product must be 64 bits wide: 10017 cylinders need 512 + 10017 * 15 * 56832 = 8539292672
    // bytes.
    return kCkdHeaderSize + uint64_t{config.cylinders} * kCkdHeads * track_size;
  };
  const auto too_small = [&] {
    return error.set("image is {} bytes, need {} for {} cylinders; create it at least that large",
                     length, need(kCkdTrackSize), config.cylinders);
  };
  if (length < kCkdHeaderSize) return too_small();
  std::array<uint8_t, kCkdHeaderSize> header{};
  if (const int read = drive.read(0, header); read < 0) {
    return error.set("cannot read image header: {}", std::strerror(-read));
  }
  // An all-zero header marks a blank image. Only the header is written here; zero tracks are
  // formatted in memory when load_track first meets them. The size is tested before the write, so
  // an image that is too small stays unchanged.
  if (std::ranges::all_of(header, [](uint8_t b) { return b == 0; })) {
    if (drive.read_only()) return error.set("read-only image has no CKD header");
    if (length < need(kCkdTrackSize)) return too_small();
    std::memcpy(header.data(), kMagic, 8);
    StoreNumber<uint32_t>(&header[8], kCkdHeads, std::endian::little);
    StoreNumber<uint32_t>(&header[12], kCkdTrackSize, std::endian::little);
    header[16] = kDeviceType3390;
    // A serial longer than 12 bytes is cut; a shorter one leaves zero bytes behind it.
    std::memcpy(&header[20], config.serial.data(), std::min<size_t>(config.serial.size(), 12));
    if (const int written = drive.write(0, header); written < 0) {
      return error.set("cannot write image header: {}", std::strerror(-written));
    }
    trace("tormel_eckd_image_created",
          fmt::format("TORMEL ECKD: created CKD image, {} cylinders, track size {}",
                      config.cylinders, kCkdTrackSize));
  } else {
    if (std::memcmp(header.data(), kMagic, 8) != 0) return error.set("not a CKD image: bad magic");
    if (header[17] != 0) {
      return error.set("multi-file CKD volumes are not supported (file sequence number {})",
                       header[17]);
    }
    const uint32_t heads = LoadNumber<uint32_t>(&header[8], std::endian::little);
    if (heads != kCkdHeads) {
      return error.set("image declares {} heads, expected {}", heads, kCkdHeads);
    }
    track_size_ = LoadNumber<uint32_t>(&header[12], std::endian::little);
    // The track size comes from the image and scales both the size test and the allocations below,
    // so it is bounded first.
    if (track_size_ < kSmallestTrack || track_size_ > kLargestTrack) {
      return error.set("image declares an implausible track size {}", track_size_);
    }
    if (length < need(track_size_)) {
      return error.set("image is {} bytes but {} cylinders at track size {} need {}", length,
                       config.cylinders, track_size_, need(track_size_));
    }
    trace("tormel_eckd_image_opened",
          fmt::format("TORMEL ECKD: opened CKD image, {} cylinders, track size {}",
                      config.cylinders, track_size_));
  }
  image_length_ = length;
  slots_.clear();
  // active_, ra_requested_ and ra_slots_ point into this vector, so it must not be resized while
  // they are in use. Empty also means not open, which is why a failed allocation clears it.
  slots_.resize(config.cache_tracks);
  for (Slot& slot : slots_) {
    slot.buffer = allocate(track_size_ + kRegionSlack);
    if (slot.buffer == nullptr) {
      slots_.clear();
      return error.set("cannot allocate the track cache");
    }
    slot.data = slot.buffer.get();
  }
  wb_buffer_ = allocate(track_size_ + kRegionSlack);
  ra_buffer_ = allocate(kMostReadAhead * (uint64_t{track_size_} + 512) + kRegionSlack);
  if (wb_buffer_ == nullptr || ra_buffer_ == nullptr) {
    slots_.clear();
    return error.set("cannot allocate the track cache");
  }
  active_ = nullptr;
  cache_valid_ = false;
  dirty_ = false;
  current_ = slots_[0].data;
  return true;
}

void CkdTrackCache::wait_for_io() {
  if (!ra_in_flight_ && !wb_in_flight_) return;
  // After the drain both results are known. Each done method returns at once when its request was
  // not in flight, so both can be called.
  config_.drive->drain();
  readahead_done();
  write_done();
}

void CkdTrackCache::close() {
  if (slots_.empty()) return;
  wait_for_io();
  // The flush needs the slots and wb_buffer_, so they are freed only afterwards. A write error is
  // reported but does not stop the close.
  if (flush() < 0) error_report("tormel-eckd: the last track could not be written");
  slots_.clear();
  wb_buffer_.reset();
  ra_buffer_.reset();
  ra_slots_.clear();
  ra_requested_ = nullptr;
  wb_in_flight_ = wb_done_ = false;
  active_ = nullptr;
  current_ = nullptr;
  cache_valid_ = false;
  dirty_ = false;
}

// With 56832-byte tracks, track 2 starts at 512 + 2 * 56832 = 114176. Its region runs from 110592
// to 172032, so skew is 3584 and length 61440. The end is capped at the image length. The slot
// loses its old track here and stays invalid until a read succeeds.
void CkdTrackCache::take_region(Slot& slot, uint32_t track) {
  const uint64_t start = kCkdHeaderSize + uint64_t{track} * track_size_;
  const uint64_t end = std::min(
      (start + track_size_ + kRegionAlignment - 1) / kRegionAlignment * kRegionAlignment,
      image_length_);
  slot.track = track;
  slot.valid = false;
  slot.offset = start / kRegionAlignment * kRegionAlignment;
  slot.length = static_cast<uint32_t>(end - slot.offset);
  slot.skew = static_cast<uint32_t>(start - slot.offset);
  slot.data = slot.buffer.get() + slot.skew;
}

// Prefers an unused slot, then the least recently used one. The active slot and those being filled
// are never chosen; null means that no other slot is left.
CkdTrackCache::Slot* CkdTrackCache::pick_slot() {
  Slot* oldest = nullptr;
  for (Slot& slot : slots_) {
    if (&slot == active_ || slot.busy) continue;
    if (!slot.valid) return &slot;
    if (oldest == nullptr || slot.stamp < oldest->stamp) oldest = &slot;
  }
  return oldest;
}

int CkdTrackCache::load_track(uint32_t track, bool async) {
  if (track >= tracks()) return -EINVAL;
  if (cache_valid_ && track == current_track_) return 0;
  // One read-ahead runs at a time, so even a request for another track has to wait for it.
  if (ra_in_flight_) return -EINPROGRESS;
  if (ra_requested_ != nullptr && ra_requested_->track == track && ra_result_ != 0) {
    // A failed read-ahead is reported once; the next load reads again.
    ra_requested_ = nullptr;
    cache_valid_ = false;
    active_ = nullptr;
    return ra_result_;
  }
  ra_requested_ = nullptr;
  // This must come before active_ and current_ move, because the flush writes the track they refer
  // to. An asynchronous write returns -EINPROGRESS here, and the repeated call continues past this
  // point once the write has succeeded.
  const int flushed = async ? flush_async() : flush();
  if (flushed < 0) return flushed;

  Slot* slot = nullptr;
  for (Slot& candidate : slots_) {
    if (candidate.valid && candidate.track == track) {
      slot = &candidate;
      // A load that was read ahead counts twice: a miss when it is submitted and a hit when the
      // repeated call finds the slot.
      ++stats.hits;
      break;
    }
  }
  if (slot == nullptr) {
    slot = pick_slot();
    if (slot == nullptr) return -EIO;
    take_region(*slot, track);
    ++stats.misses;
    if (async && async_ready()) {
      // Read ahead: the requested track and the ones after it that no slot holds yet.
      slot->busy = true;
      ra_slots_ = {slot};
      for (uint32_t next = track + 1;
           config_.read_ahead > 1 && ra_slots_.size() < config_.read_ahead && next < tracks();
           ++next) {
        const bool cached = std::ranges::any_of(
            slots_, [next](const Slot& s) { return s.valid && s.track == next; });
        // Stopping at the first cached track keeps the read one unbroken range. For track 100 with
        // track 105 cached, at most 100 to 104 are read.
        if (cached) break;
        Slot* extra = pick_slot();
        if (extra == nullptr) break;
        take_region(*extra, next);
        extra->busy = true;
        ra_slots_.push_back(extra);
      }
      ra_offset_ = ra_slots_.front()->offset;
      // Regions can overlap, so the length is taken from the last region's end and not from a sum.
      // Tracks 1 and 2 span 57344 to 172032, which is 114688 bytes, while their lengths add up to
      // 118784.
      ra_length_ =
          static_cast<uint32_t>(ra_slots_.back()->offset + ra_slots_.back()->length - ra_offset_);
      ra_requested_ = slot;
      ra_in_flight_ = true;
      ra_result_ = 0;
      ra_request_ = {.op = block::Request::Op::kRead,
                     .offset = ra_offset_,
                     .buffer = {ra_buffer_.get(), ra_length_}};
      ++stats.vsap_reads;
      ++stats.suspends;
      config_.drive->submit(ra_request_, config_.iothread, ra_bh_);
      return -EINPROGRESS;
    }
    const int64_t began = clock_now_ns(Clock::kReal);
    const int read = config_.drive->read(slot->offset, {slot->buffer.get(), slot->length});
    stats.io_ns += clock_now_ns(Clock::kReal) - began;
    if (read < 0) {
      // The slot is already invalid; dropping the current track too keeps later commands from
      // working on the previous one.
      cache_valid_ = false;
      active_ = nullptr;
      return read;
    }
    slot->valid = true;
  }
  slot->stamp = ++lru_clock_;
  active_ = slot;
  current_ = slot->data;
  current_track_ = track;
  cache_valid_ = true;
  dirty_ = false;
  // A track never written reads as an empty track; it reaches the image only once changed.
  if (std::all_of(current_ + kR0Offset, current_ + kR0Offset + kCountSize,
                  [](uint8_t b) { return b == 0; })) {
    // track_reset marks the track changed, so dirty_ is cleared again; otherwise merely reading a
    // blank track would write it.
    track_reset(track);
    dirty_ = false;
  }
  return 0;
}

bool CkdTrackCache::finish_io() {
  config_.drive->drain();
  bool finished = false;
  if (ra_bh_.cancel()) {
    readahead_done();
    finished = true;
  }
  if (wb_bh_.cancel()) {
    write_done();
    finished = true;
  }
  return finished;
}

// Reached from the bottom half, finish_io or wait_for_io; the flag lets only the first one act. On
// failure ra_requested_ stays set, so that load_track can hand the error to the caller.
void CkdTrackCache::readahead_done() {
  if (!ra_in_flight_) return;
  for (Slot* slot : ra_slots_) {
    if (ra_request_.result >= 0) {
      // In the read of tracks 1 and 2, track 2's region starts 110592 - 57344 = 53248 bytes into
      // the buffer.
      std::memcpy(slot->buffer.get(), ra_buffer_.get() + (slot->offset - ra_offset_),
                  slot->length);
      slot->valid = true;
    } else {
      slot->valid = false;
    }
    slot->busy = false;
  }
  ra_slots_.clear();
  ra_result_ = ra_request_.result < 0 ? ra_request_.result : 0;
  ra_in_flight_ = false;
}

void CkdTrackCache::write_done() {
  if (!wb_in_flight_) return;
  wb_result_ = wb_request_.result < 0 ? wb_request_.result : 0;
  wb_in_flight_ = false;
  wb_done_ = true;
}

// Takes the result of a finished asynchronous write-back; `unchanged` tells whether the current
// track still holds what it wrote.
int CkdTrackCache::take_write_result(bool& unchanged) {
  unchanged = false;
  if (!wb_done_) return 0;
  wb_done_ = false;
  // dirty_ is left set on an error, so a later flush writes the track again.
  if (wb_result_ < 0) return wb_result_;
  // The track may have been changed while its snapshot was being written. Only the track's own
  // bytes are compared, not the neighbours' bytes around it.
  unchanged = cache_valid_ && wb_track_ == current_track_ &&
              std::memcmp(current_, wb_buffer_.get() + wb_skew_, track_size_) == 0;
  return 0;
}

int CkdTrackCache::flush() {
  if (wb_in_flight_) {
    config_.drive->drain();
    write_done();
  }
  bool unchanged = false;
  if (const int result = take_write_result(unchanged); result < 0) return result;
  if (unchanged) dirty_ = false;
  if (!cache_valid_ || !dirty_ || active_ == nullptr) return 0;
  const int written =
      config_.drive->write(active_->offset, {active_->buffer.get(), active_->length});
  if (written < 0) return written;
  update_copies(*active_, active_->buffer.get(), active_->offset, active_->length);
  dirty_ = false;
  return 0;
}

// Called again after the resume, it takes the result and returns 0 if the track is unchanged. If
// the track changed in the meantime, dirty_ stays set and a new write starts.
int CkdTrackCache::flush_async() {
  if (!async_ready()) return flush();
  if (wb_in_flight_) return -EINPROGRESS;
  bool unchanged = false;
  if (const int result = take_write_result(unchanged); result < 0) return result;
  if (unchanged) dirty_ = false;
  if (!cache_valid_ || !dirty_ || active_ == nullptr) return 0;
  // The I/O thread writes from this snapshot, so commands can go on changing the active slot.
  std::memcpy(wb_buffer_.get(), active_->buffer.get(), active_->length);
  wb_offset_ = active_->offset;
  wb_length_ = active_->length;
  wb_skew_ = active_->skew;
  update_copies(*active_, wb_buffer_.get(), wb_offset_, wb_length_);
  wb_track_ = current_track_;
  wb_result_ = 0;
  wb_in_flight_ = true;
  wb_done_ = false;
  wb_request_ = {.op = block::Request::Op::kWrite,
                 .offset = wb_offset_,
                 .buffer = {wb_buffer_.get(), wb_length_}};
  ++stats.vsap_writes;
  ++stats.suspends;
  config_.drive->submit(wb_request_, config_.iothread, wb_bh_);
  return -EINPROGRESS;
}

// Every other valid slot takes the written bytes that lie in its region but outside its own
// track, so that writing a whole region never puts back stale bytes of a neighbour or the header.
void CkdTrackCache::update_copies(const Slot& written, const uint8_t* bytes, uint64_t offset,
                                  uint64_t length) {
  for (Slot& slot : slots_) {
    if (&slot == &written || !slot.valid) continue;
    const auto copy = [&](uint64_t from, uint64_t to) {
      const uint64_t begin = std::max(from, offset);
      const uint64_t end = std::min(to, offset + length);
      if (begin < end) {
        std::memcpy(slot.buffer.get() + (begin - slot.offset), bytes + (begin - offset),
                    end - begin);
      }
    };
    // The bytes before and after the slot's own track. When track 1 is written and track 2 is
    // cached, bytes 110592 to 114176 go to the front of track 2's buffer.
    copy(slot.offset, slot.offset + slot.skew);
    copy(slot.offset + slot.skew + track_size_, slot.offset + slot.length);
  }
}

// Walks the count fields from R0, since a record's place depends on the lengths before it. The
// pointer leads into the current slot, so it must be looked up again after another load.
uint8_t* CkdTrackCache::find_record(uint8_t r) {
  if (!cache_valid_ || track_size_ <= 12) return nullptr;
  for (size_t at = kR0Offset; at + kCountSize <= track_size_;) {
    uint8_t* count = current_ + at;
    if (is_end_marker(count)) return nullptr;
    // Past R0, a count with zero record number and lengths ends the walk, so zeroed space is not
    // taken for records.
    if (at != kR0Offset && count[4] == 0 && count[5] == 0 && load_be<uint16_t>(count + 6) == 0) {
      return nullptr;
    }
    const uint32_t length = record_length(count);
    if (count[4] == r) return at + length <= track_size_ ? count : nullptr;
    at += length;
  }
  return nullptr;
}

uint8_t* CkdTrackCache::append_record(uint32_t track, uint8_t r, uint8_t key_length,
                                      uint16_t data_length) {
  if (!cache_valid_) return nullptr;
  size_t at = kR0Offset;
  while (at + kCountSize <= track_size_ && !is_end_marker(current_ + at)) {
    at += record_length(current_ + at);
  }
  // The 16 bytes are the new count field and the end marker after the record. On a freshly
  // formatted track the record starts at 21, so without a key it holds at most 56832 - 21 - 16 =
  // 56795 data bytes. A track without an end marker also fails here.
  if (uint64_t{track_size_} < at + key_length + data_length + 16) return nullptr;
  uint8_t* count = current_ + at;
  store_count(count, track, r, key_length, data_length);
  std::memset(count + kCountSize, 0, key_length + data_length);
  std::memset(count + kCountSize + key_length + data_length, 0xFF, kCountSize);
  dirty_ = true;
  return count;
}

// Bytes 1 to 4 take CC and HH, R0 fills 5 to 20 and the end marker 21 to 28. The slot's own track
// number is not changed, which is why the track must already be the current one.
void CkdTrackCache::track_reset(uint32_t track) {
  std::memset(current_, 0, track_size_);
  const uint32_t cylinder = track / kCkdHeads;
  store_be<uint16_t>(current_ + 1, cc_of(cylinder));
  store_be<uint16_t>(current_ + 3, hh_of(cylinder, track % kCkdHeads));
  store_count(current_ + kR0Offset, track, 0, 0, 8);
  std::memset(current_ + 21, 0xFF, kCountSize);
  current_track_ = track;
  cache_valid_ = true;
  dirty_ = true;
}

}  // namespace tormel::engine::s390x
