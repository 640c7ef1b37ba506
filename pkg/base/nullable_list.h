#pragma once

#include <vector>

namespace tormel {

// A vector whose JSON form keeps "never set" (null) apart from "set but empty" ([]). It counts as
// set when it has items, was made from a std::vector, or was read from a JSON array. Equality
// compares the items only.
template <class T>
class NullableList : public std::vector<T> {
 public:
  NullableList() = default;
  NullableList(std::initializer_list<T> items) : std::vector<T>(items), set_(true) {}
  NullableList(std::vector<T> items) : std::vector<T>(std::move(items)), set_(true) {}

  static NullableList Empty() { return NullableList(std::vector<T>()); }

  bool is_null() const { return !set_ && this->empty(); }

 private:
  bool set_ = false;
};

}  // namespace tormel
