#pragma once

// Raw JSON values, for code that handles JSON of no fixed shape. Records use json_form.h, which
// is much lighter to compile. Read numbers from input with json::FromValue: Value::get truncates.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pkg/base/json_form.h"
#include "pkg/base/result.h"

namespace tormel::json {

// Reads exactly one value. Invalid UTF-8 is replaced; absurdly deep nesting is refused.
Result<Value> Parse(std::string_view text);

// Compact unless `indent` is given. Invalid UTF-8 is replaced.
std::string Dump(const Value& value, int indent = -1);

template <class T>
Value ToValue(const T& record) {
  Value value;
  Codec<T>::Write(Sink(value), record);
  return value;
}

template <class T>
Result<T> FromValue(const Value& value, UnknownKeys unknown_keys = UnknownKeys::kIgnore) {
  T record{};
  TRY(Codec<T>::Read(Source(value, unknown_keys), record));
  return record;
}

// Lets a record hold a member of any shape.
template <>
struct Codec<Value> {
  static bool IsEmpty(const Value& value) { return value.is_null(); }
  static void Write(Sink sink, const Value& value) { sink.raw() = value; }
  static Status Read(const Source& source, Value& value) {
    value = source.raw();
    return {};
  }
};

}  // namespace tormel::json
