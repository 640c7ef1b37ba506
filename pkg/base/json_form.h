#pragma once

// The JSON form of a record is declared once, and both reading and writing follow from it:
//
//   struct Lock {                        // in the header, with json_fwd.h
//     std::string Reason, Detail;
//     void Describe(json::Form& form);
//   };
//   void Lock::Describe(json::Form& form) {
//     form.Field("reason", Reason);
//     form.OmitEmpty("detail", Detail);
//   }
//
//   std::string text = json::Encode(lock);
//   Result<Lock> read = json::Decode<Lock>(text);
//
// Keys are written in the order declared. On reading, a missing key or null leaves the field at
// its default, and a value of the wrong type or range makes the whole record unreadable.

#include <concepts>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/nullable_list.h"
#include "pkg/base/result.h"
#include "pkg/base/text_enum.h"
#include "pkg/base/time.h"

namespace tormel::json {

using Value = nlohmann::ordered_json;

enum class UnknownKeys { kIgnore, kRefuse };

// Where one value is written; it starts as null. A sink from Append or Member is valid until the
// next one is taken from the same parent.
class Sink {
 public:
  explicit Sink(Value& value) : value_(&value) {}

  void Set(bool value);
  void Set(int64_t value);
  void Set(uint64_t value);
  void Set(double value);
  void Set(const std::string& value);
  void MakeArray();
  Sink Append();
  void MakeObject();
  Sink Member(std::string_view key);
  Value& raw() { return *value_; }

 private:
  Value* value_;
};

// One value being read. It knows its place in the document, for error messages.
class Source {
 public:
  Source(const Value& value, UnknownKeys unknown_keys)
      : value_(&value), unknown_keys_(unknown_keys) {}

  bool is_null() const;
  Result<bool> Bool() const;
  Result<int64_t> Signed(int64_t min, int64_t max) const;
  Result<uint64_t> Unsigned(uint64_t max) const;
  Result<double> Double() const;
  Result<std::string> Text() const;
  Status EachItem(const std::function<Status(const Source&)>& read) const;
  Status EachMember(const std::function<Status(const std::string&, const Source&)>& read) const;
  // An error saying that this value is not what was `expected`.
  Error Mismatch(std::string_view expected) const;
  const Value& raw() const { return *value_; }

 private:
  friend class Form;

  Source Child(const Value& value, std::string_view key, std::optional<size_t> index = {}) const;
  std::string Path() const;

  const Value* value_;
  UnknownKeys unknown_keys_;
  const Source* parent_ = nullptr;
  std::string_view key_;
  std::optional<size_t> index_;
};

// How one type is written and read, and when it counts as empty.
template <class T>
struct Codec;

// What a type's JSON form looks like, for code that explains or adjusts input before reading it:
// the keys of a record with the shapes of their values, or the shape of a list's items.
struct Shape {
  enum class Kind { kRecord, kList, kOther };
  struct Member {
    std::string key;
    const Shape& (*shape)();
  };

  Kind kind = Kind::kOther;
  std::vector<Member> members;          // A record's, in the order declared.
  const Shape& (*item)() = nullptr;     // A list's.

  // Null when the record declares no such key.
  const Member* Find(std::string_view key) const;
};

template <class T>
struct ShapeOf {
  static Shape Make() { return {}; }
};

// Made once per type.
template <class T>
const Shape& ShapeFor() {
  static const Shape shape = ShapeOf<T>::Make();
  return shape;
}

// What a record's Describe is given. Describe must not change the record while writing().
class Form {
 public:
  // Always written.
  template <class T>
  void Field(std::string_view key, T& field) {
    if (shape_) {
      shape_->members.push_back({std::string(key), &ShapeFor<T>});
    } else if (writing()) {
      Codec<T>::Write(sink_->Member(key), field);
    } else if (std::optional<Source> member = Take(key)) {
      status_ = Codec<T>::Read(*member, field);
    }
  }

  // Left out when it is "", 0, false, the zero time, an empty list or map, or an empty optional.
  template <class T>
  void OmitEmpty(std::string_view key, T& field) {
    if (!writing() || !Codec<T>::IsEmpty(field)) Field(key, field);
  }

  // Read but never written, as secrets are.
  template <class T>
  void InputOnly(std::string_view key, T& field) {
    if (!writing()) Field(key, field);
  }

  // Holds for this record and, unless they choose again, for those nested in it. Call it first.
  void SetUnknownKeys(UnknownKeys rule);

  bool writing() const { return sink_.has_value(); }

 private:
  template <class T>
  friend struct Codec;
  template <class T>
  friend struct ShapeOf;

  explicit Form(Shape& shape) : shape_(&shape) {}
  explicit Form(Sink sink);
  explicit Form(const Source& source);
  std::optional<Source> Take(std::string_view key);
  Status Finish() const;

  std::optional<Sink> sink_;
  std::optional<Source> source_;
  std::vector<std::string> known_keys_;
  Status status_;
  Shape* shape_ = nullptr;  // Set while a record's keys are listed.
};

template <class T>
concept Record = requires(T& record, Form& form) {
  record.Describe(form);
};

template <Record T>
struct Codec<T> {
  static bool IsEmpty(const T&) { return false; }
  static void Write(Sink sink, const T& record) {
    Form form(sink);
    const_cast<T&>(record).Describe(form);
  }
  static Status Read(const Source& source, T& record) {
    if (source.is_null()) return {};
    Form form(source);
    record.Describe(form);
    return form.Finish();
  }
};

template <Record T>
struct ShapeOf<T> {
  static Shape Make() {
    Shape shape;
    shape.kind = Shape::Kind::kRecord;
    T record{};
    Form form(shape);
    record.Describe(form);
    return shape;
  }
};

template <class T>
concept Scalar = std::is_arithmetic_v<T> || std::same_as<T, std::string> || IsTextEnum<T>;

template <Scalar T>
struct Codec<T> {
  static bool IsEmpty(const T& value) { return value == T{}; }
  static void Write(Sink sink, const T& value) {
    if constexpr (IsTextEnum<T>) {
      sink.Set(value.str());
    } else if constexpr (std::integral<T> && !std::same_as<T, bool>) {
      sink.Set(std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>{value});
    } else {
      sink.Set(value);
    }
  }
  static Status Read(const Source& source, T& value) {
    if (!source.is_null()) value = T(TRY(ReadWide(source)));
    return {};
  }

 private:
  static auto ReadWide(const Source& source) {
    if constexpr (std::same_as<T, bool>) {
      return source.Bool();
    } else if constexpr (std::signed_integral<T>) {
      return source.Signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    } else if constexpr (std::unsigned_integral<T>) {
      return source.Unsigned(std::numeric_limits<T>::max());
    } else if constexpr (std::floating_point<T>) {
      return source.Double();
    } else {
      return source.Text();
    }
  }
};

template <>
struct Codec<Time> {
  static bool IsEmpty(Time time) { return time.IsZero(); }
  static void Write(Sink sink, Time time) { sink.Set(time.Format()); }
  static Status Read(const Source& source, Time& time);
};

template <class T>
struct Codec<std::optional<T>> {
  static bool IsEmpty(const std::optional<T>& value) { return !value; }
  static void Write(Sink sink, const std::optional<T>& value) {
    if (value) Codec<T>::Write(sink, *value);
  }
  static Status Read(const Source& source, std::optional<T>& value) {
    return source.is_null() ? Status() : Codec<T>::Read(source, value.emplace());
  }
};

// A plain vector is never written as null.
template <class T>
struct Codec<std::vector<T>> {
  static bool IsEmpty(const std::vector<T>& items) { return items.empty(); }
  static void Write(Sink sink, const std::vector<T>& items) {
    sink.MakeArray();
    for (const T& item : items) Codec<T>::Write(sink.Append(), item);
  }
  static Status Read(const Source& source, std::vector<T>& items) {
    if (source.is_null()) return {};
    items.clear();
    return source.EachItem(
        [&](const Source& item) { return Codec<T>::Read(item, items.emplace_back()); });
  }
};

template <class T>
struct ShapeOf<std::vector<T>> {
  static Shape Make() {
    Shape shape;
    shape.kind = Shape::Kind::kList;
    shape.item = &ShapeFor<T>;
    return shape;
  }
};

template <class T>
struct ShapeOf<std::optional<T>> {
  static Shape Make() { return ShapeFor<T>(); }
};

template <class T>
struct Codec<NullableList<T>> {
  static bool IsEmpty(const NullableList<T>& items) { return items.empty(); }
  static void Write(Sink sink, const NullableList<T>& items) {
    if (!items.is_null()) Codec<std::vector<T>>::Write(sink, items);
  }
  static Status Read(const Source& source, NullableList<T>& items) {
    if (!source.is_null()) items = NullableList<T>::Empty();
    return Codec<std::vector<T>>::Read(source, items);
  }
};

template <class T>
struct ShapeOf<NullableList<T>> {
  static Shape Make() { return ShapeFor<std::vector<T>>(); }
};

template <class T, class Less>
struct Codec<std::map<std::string, T, Less>> {
  using Map = std::map<std::string, T, Less>;
  static bool IsEmpty(const Map& map) { return map.empty(); }
  static void Write(Sink sink, const Map& map) {
    sink.MakeObject();
    for (const auto& [key, value] : map) Codec<T>::Write(sink.Member(key), value);
  }
  static Status Read(const Source& source, Map& map) {
    if (source.is_null()) return {};
    return source.EachMember([&](const std::string& key, const Source& member) {
      return Codec<T>::Read(member, map[key]);
    });
  }
};

std::string WriteDocument(const std::function<void(Sink)>& write, int indent);
Status ReadDocument(std::string_view text, UnknownKeys unknown_keys,
                    const std::function<Status(const Source&)>& read);

// Compact unless `indent` is given.
template <class T>
std::string Encode(const T& record, int indent = -1) {
  return WriteDocument([&](Sink sink) { Codec<T>::Write(sink, record); }, indent);
}

template <class T>
Result<T> Decode(std::string_view text, UnknownKeys unknown_keys = UnknownKeys::kIgnore) {
  T record{};
  TRY(ReadDocument(text, unknown_keys,
                   [&](const Source& source) { return Codec<T>::Read(source, record); }));
  return record;
}

}  // namespace tormel::json
