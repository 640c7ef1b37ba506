#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/hw/s390x/css.h"
#include "engine/platform/block/drive.h"
#include "engine/platform/main_loop.h"
#include "engine/platform/user_objects.h"

// The track cache behind an ECKD disk: whole tracks of a plain CKD image in memory slots, one of
// them current for the channel commands, written back when they change. With an I/O thread tracks
// are read ahead and written back there, and the device defers its channel program until the
// cache's bottom half resumes it. Everything runs in the main loop with the big lock held; the
// I/O thread only runs the requests, whose completions are bottom halves.
namespace tormel::engine::s390x {

inline constexpr uint32_t kCkdHeads = 15;
inline constexpr uint32_t kCkdTrackSize = 56832;
inline constexpr uint64_t kCkdHeaderSize = 512;
inline constexpr uint32_t kMostCylinders = 1182006;

// The CC and HH halfwords of a track address.
inline uint16_t cc_of(uint32_t cylinder) { return cylinder & 0xFFFF; }
inline uint16_t hh_of(uint32_t cylinder, uint32_t head) {
  return static_cast<uint16_t>((cylinder >> 16) << 4 | head);
}

struct CkdStatistics {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t ccw_ns = 0;
  uint64_t io_ns = 0;
  uint64_t vsap_reads = 0;
  uint64_t suspends = 0;
  uint64_t vsap_writes = 0;
};

class CkdTrackCache {
 public:
  struct Config {
    block::Drive* drive = nullptr;
    IoThread* iothread = nullptr;
    uint32_t cylinders = 0;
    uint32_t cache_tracks = 0;
    uint32_t read_ahead = 0;
    std::string serial;
  };

  CkdTrackCache();
  CkdTrackCache(const CkdTrackCache&) = delete;
  CkdTrackCache& operator=(const CkdTrackCache&) = delete;
  ~CkdTrackCache();

  // Checks the header, or gives a blank writable image one, and allocates the cache.
  bool open(const Config& config, EngineError& error);
  // Waits for the I/O, writes the current track back and frees the cache.
  void close();
  bool is_open() const { return !slots_.empty(); }

  // Makes `track` current: 0, -EINPROGRESS (the I/O runs; the resume callback follows), -EINVAL
  // for a track beyond the volume, or a negative errno.
  int load_track_async(uint32_t track) { return load_track(track, true); }
  int load_track_sync(uint32_t track) { return load_track(track, false); }
  // Writes the current track back when it changed: 0 or a negative errno; the asynchronous form
  // also -EINPROGRESS.
  int flush();
  int flush_async();
  bool async_ready() const { return config_.iothread != nullptr && on_resume_ != nullptr; }

  // The count field of record `r` of the current track, or null.
  uint8_t* find_record(uint8_t r);
  // Appends a record to the current track; null when it does not fit.
  uint8_t* append_record(uint32_t track, uint8_t r, uint8_t key_length, uint16_t data_length);
  // Formats the current track, which must be `track`: home address, R0 and the end marker.
  void track_reset(uint32_t track);

  bool cache_valid() const { return cache_valid_; }
  uint32_t current_track() const { return current_track_; }
  uint8_t* current() const { return current_; }
  uint32_t track_size() const { return track_size_; }
  uint32_t tracks() const { return config_.cylinders * kCkdHeads; }
  bool dirty() const { return dirty_; }
  bool writing_back() const { return wb_in_flight_; }
  void set_dirty() { dirty_ = true; }
  bool read_only() const { return config_.drive->read_only(); }

  // Called in the main loop once a read-ahead or write-back is done.
  void set_resume(std::function<void()> on_resume) { on_resume_ = std::move(on_resume); }
  // Waits for the read-ahead and write-back in flight and takes their results here in place of
  // their bottom halves, which then do not run; the resume callback is not called. True when
  // there was one.
  bool finish_io();

  CkdStatistics stats;

 private:
  struct FreeAligned {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<uint8_t, FreeAligned>;
  struct Slot {
    Buffer buffer;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t skew = 0;
    uint8_t* data = nullptr;
    uint32_t track = 0;
    bool valid = false;
    bool busy = false;
    uint64_t stamp = 0;
  };

  int load_track(uint32_t track, bool async);
  Slot* pick_slot();
  void take_region(Slot& slot, uint32_t track);
  void update_copies(const Slot& written, const uint8_t* bytes, uint64_t offset, uint64_t length);
  int take_write_result(bool& unchanged);
  void readahead_done();
  void write_done();
  void wait_for_io();
  static Buffer allocate(size_t size);

  Config config_;
  uint32_t track_size_ = kCkdTrackSize;
  uint64_t image_length_ = 0;
  std::vector<Slot> slots_;
  uint64_t lru_clock_ = 0;
  Slot* active_ = nullptr;

  // Read-ahead: [0] the requested track's slot whose result is unread; then the slots being filled.
  Slot* ra_requested_ = nullptr;
  std::vector<Slot*> ra_slots_;
  Buffer ra_buffer_;
  uint64_t ra_offset_ = 0;
  uint32_t ra_length_ = 0;
  bool ra_in_flight_ = false;
  int ra_result_ = 0;
  block::Request ra_request_;

  Buffer wb_buffer_;
  uint64_t wb_offset_ = 0;
  uint32_t wb_length_ = 0;
  uint32_t wb_skew_ = 0;
  uint32_t wb_track_ = 0;
  bool wb_in_flight_ = false;
  bool wb_done_ = false;
  int wb_result_ = 0;
  block::Request wb_request_;

  std::function<void()> on_resume_;
  BottomHalf ra_bh_;
  BottomHalf wb_bh_;

  uint8_t* current_ = nullptr;
  uint32_t current_track_ = 0;
  bool cache_valid_ = false;
  bool dirty_ = false;
};

}  // namespace tormel::engine::s390x
