#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/hw/s370x/s370_device.h"
#include "engine/platform/block/drive.h"

namespace tormel::engine::s370x {

// A count-key-data disk drive (3330, 3350, 3380, 3390) on a plain CKD image. Whole tracks are held
// in a cache and written back at the end of every CCW that changed one.
class S370Dasd : public S370Device {
 public:
  static const TypeInfo kType;

  // The devices, by the type byte of the image header.
  struct Model;

  S370Dasd() : S370Device(kType) {}
  ~S370Dasd() override;

  bool realize(EngineError& error) override;
  int exec(uint8_t command, S370ChannelProgram& program) override;
  void start() override;
  void halt() override;

 private:
  enum class Orientation : uint8_t { kHomeAddress, kCount, kKey, kData, kIndex };
  struct CacheEntry {
    uint8_t* buffer = nullptr;
    uint32_t track = kEmpty;
    uint64_t stamp = 0;
  };
  // What the chain of one channel program has done.
  struct Chain {
    uint8_t file_mask = 0;
    bool file_mask_set = false;
    bool seek = false;
    bool seek_cylinder = false;
    bool recalibrate = false;
    bool read_ipl = false;
    bool index_passed = false;
    bool home_address_matched = false;
    bool id_matched = false;
    bool key_matched = false;
    bool format_written = false;

    uint8_t write_control() const { return file_mask & 0xC0; }
    uint8_t seek_control() const { return file_mask & 0x18; }
    bool positioned() const { return seek || seek_cylinder || recalibrate || read_ipl; }
  };

  static constexpr uint32_t kEmpty = 0xFFFFFFFF;

  static void class_init(ObjectClass& klass);

  // These return 0 to go on, or the unit status that ends the command (its sense recorded).
  int dispatch(uint8_t command, S370ChannelProgram& program);
  int load_track(uint32_t cylinder, uint32_t head);
  int ensure_track();
  int flush_track();
  int next_head();
  int next_count(uint8_t command);
  int read_key(uint8_t command, std::vector<uint8_t>& out);
  int read_data(uint8_t command, std::vector<uint8_t>& out);
  int write_count(const uint8_t count[8], std::span<const uint8_t> key_and_data);
  int positioning_check();

  int seek(uint8_t command, S370ChannelProgram& program);
  int search_home_address(uint8_t command, S370ChannelProgram& program);
  int search_id(uint8_t command, S370ChannelProgram& program);
  int search_key(uint8_t command, S370ChannelProgram& program);
  int read_record(uint8_t command, S370ChannelProgram& program);
  int write_record(uint8_t command, S370ChannelProgram& program);
  int write_data(uint8_t command, S370ChannelProgram& program);
  int store_characteristics(uint8_t command, S370ChannelProgram& program);

  int unit_check(int byte, uint8_t bit);
  int command_reject() { return unit_check(0, 0x80); }
  int equipment_check() { return unit_check(0, 0x10); }
  int file_protected() { return unit_check(1, 0x04); }
  uint8_t* track() const { return current_->buffer; }
  uint32_t track_number() const { return cylinder_ * heads_ + head_; }
  // The oriented record's identifier, as searches and READ COUNT see it.
  std::array<uint8_t, 8> shown_count() const;

  Link<block::Drive> drive_;
  uint32_t cache_tracks_ = 16;

  const Model* model_ = nullptr;
  uint32_t heads_ = 0;
  uint32_t cylinders_ = 0;
  uint32_t track_size_ = 0;
  bool read_only_ = false;

  std::unique_ptr<uint8_t[]> cache_memory_;
  std::unique_ptr<CacheEntry[]> cache_;
  uint64_t uses_ = 0;

  uint32_t cylinder_ = 0;
  uint32_t head_ = 0;
  CacheEntry* current_ = nullptr;
  uint32_t offset_ = 0;
  Orientation orientation_ = Orientation::kHomeAddress;
  std::array<uint8_t, 8> count_{};
  uint8_t r_ = 0;
  uint8_t kl_ = 0;
  uint16_t dl_ = 0;
  bool overflow_ = false;
  bool dirty_ = false;

  Chain chain_;
  std::array<uint8_t, 32> sense_{};
};

}  // namespace tormel::engine::s370x
