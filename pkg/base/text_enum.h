#pragma once

#include <fmt/format.h>

#include <compare>
#include <ostream>
#include <string>
#include <string_view>

namespace tormel {

// An enumeration whose values are texts. It can hold any text, because an unknown value must
// survive reading for validation to report it; the tag keeps different enumerations apart.
//   using DeviceKind = TextEnum<struct DeviceKindTag>;
//   inline const DeviceKind kDeviceECKD{"eckd"};
// To give it operations, derive: struct DeviceKind : TextEnum<DeviceKind> { using
// TextEnum::TextEnum; }
template <class Tag>
class TextEnum {
 public:
  using TextEnumTag = Tag;

  TextEnum() = default;
  explicit TextEnum(std::string_view text) : text_(text) {}

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  explicit operator std::string_view() const { return text_; }

  auto operator<=>(const TextEnum&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const TextEnum& value) {
    return out << value.text_;
  }

 private:
  std::string text_;
};

template <class T>
concept IsTextEnum = requires {
  typename T::TextEnumTag;
};

}  // namespace tormel

template <tormel::IsTextEnum T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& value, format_context& context) const {
    return formatter<std::string_view>::format(value.str(), context);
  }
};
