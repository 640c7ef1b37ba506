#pragma once

#include <string>

namespace tormel::vnet {

// Test addresses: the stations are named by one letter.
inline const std::string kBroadcast(6, '\xff');
inline std::string Station(char name) { return {'\x02', 0, 0, 0, 0, name}; }

inline std::string MakeFrame(const std::string& to, const std::string& from, size_t size = 60) {
  std::string frame = to + from + "\x88\xb5";  // The EtherType set aside for experiments.
  frame.resize(size, 'x');
  return frame;
}

}  // namespace tormel::vnet
