#pragma once

#include "pkg/base/byte_order.h"

// Big-endian fields of guest storage, at any alignment.
namespace tormel::engine {

template <std::unsigned_integral T>
T load_be(const uint8_t* at) {
  return LoadNumber<T>(at, std::endian::big);
}

template <std::unsigned_integral T>
void store_be(uint8_t* at, T value) {
  StoreNumber<T>(at, value, std::endian::big);
}

}  // namespace tormel::engine
