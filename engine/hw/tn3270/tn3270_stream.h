#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The Telnet framing of 3270 data streams (RFC 1576), in both directions.
namespace tormel::engine::tn3270 {

// The command byte and its data as they go to the client.
std::string frame_tn3270_record(uint8_t command, std::span<const uint8_t> data);

// Reads all that a client sends, its answers to the option negotiation included.
class Tn3270Parser {
 public:
  // Longer records and terminal types are cut.
  static constexpr size_t kLongestRecord = 16384;
  static constexpr size_t kLongestSubnegotiation = 40;

  enum class Event { kNone, kTerminalType, kRecord };

  // Says what the byte has completed.
  Event feed(uint8_t byte);

  // To be called right after the event of that name.
  std::string terminal_type() const;
  std::vector<uint8_t> take_record();

 private:
  enum class Expecting { kData, kCommand, kOption };

  Event run_command(uint8_t command);
  Event end_subnegotiation();
  void keep(uint8_t byte);

  Expecting expecting_ = Expecting::kData;
  bool in_subnegotiation_ = false;
  std::vector<uint8_t> subnegotiation_;
  std::vector<uint8_t> record_;
};

}  // namespace tormel::engine::tn3270
