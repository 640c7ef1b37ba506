#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/hw/s370x/s370_device.h"
#include "engine/platform/block/drive.h"

namespace tormel::engine::s370x {

// A 3420 tape drive on an AWS tape image: blocks behind 6-byte headers, tape marks as headers
// without data. A written block becomes the new end of the tape.
class S370Tape : public S370Device {
 public:
  static const TypeInfo kType;

  S370Tape() : S370Device(kType) {}

  bool realize(EngineError& error) override;
  int exec(uint8_t command, S370ChannelProgram& program) override;
  void halt() override { sense_ = {}; }

 private:
  struct Header {
    uint16_t length = 0;
    uint16_t previous = 0;
    uint8_t flags = 0;
  };
  static constexpr uint8_t kStartOfRecord = 0x80;
  static constexpr uint8_t kTapeMark = 0x40;
  static constexpr uint8_t kEndOfRecord = 0x20;

  static void class_init(ObjectClass& klass);

  bool read_header(int64_t at, Header& header);
  int64_t scan_logical_end();
  // 0: a record was passed (its data appended to `data` when given); 1: a tape mark; -1: nothing.
  int forward(std::vector<uint8_t>* data);
  // 0: a record; 1: a tape mark; -1: at the load point or a damaged image.
  int backward();
  bool write_block(std::span<const uint8_t> data, bool tape_mark);

  uint8_t status_byte() const;
  int unit_check(uint8_t sense0);
  int status_only();

  Link<block::Drive> drive_;
  bool loaded_ = false;
  bool file_protected_ = false;
  int64_t position_ = 0;
  int64_t logical_end_ = 0;
  // The data length of the last block before the logical end, 0 for a tape mark.
  uint16_t end_previous_ = 0;
  std::array<uint8_t, 24> sense_{};
};

}  // namespace tormel::engine::s370x
