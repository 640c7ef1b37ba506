#include "pkg/base/json_form.h"

#include <algorithm>
#include <cmath>

#include "pkg/base/json.h"
#include "pkg/base/text.h"

namespace tormel::json {

void Sink::Set(bool value) { *value_ = value; }
void Sink::Set(int64_t value) { *value_ = value; }
void Sink::Set(uint64_t value) { *value_ = value; }
void Sink::Set(const std::string& value) { *value_ = value; }

void Sink::Set(double value) {
  // Whole numbers are written without the library's ".0".
  constexpr double kLargestExactInteger = 0x1p53;
  if (std::trunc(value) == value && std::abs(value) <= kLargestExactInteger) {
    Set(static_cast<int64_t>(value));
  } else {
    *value_ = value;
  }
}

void Sink::MakeArray() { *value_ = Value::array(); }
Sink Sink::Append() { return Sink(value_->emplace_back()); }
void Sink::MakeObject() { *value_ = Value::object(); }
Sink Sink::Member(std::string_view key) { return Sink((*value_)[std::string(key)]); }

const Shape::Member* Shape::Find(std::string_view key) const {
  for (const Member& member : members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

bool Source::is_null() const { return value_->is_null(); }

Result<bool> Source::Bool() const {
  if (!value_->is_boolean()) return Mismatch("true or false");
  return value_->get<bool>();
}

Result<int64_t> Source::Signed(int64_t min, int64_t max) const {
  const bool too_large = value_->is_number_unsigned() && value_->get<uint64_t>() > uint64_t(max);
  if (value_->is_number_integer() && !too_large) {
    auto number = value_->get<int64_t>();
    if (number >= min && number <= max) return number;
  }
  return Mismatch(fmt::format("an integer from {} to {}", min, max));
}

Result<uint64_t> Source::Unsigned(uint64_t max) const {
  const bool non_negative =
      value_->is_number_unsigned() || (value_->is_number_integer() && value_->get<int64_t>() >= 0);
  if (non_negative && value_->get<uint64_t>() <= max) return value_->get<uint64_t>();
  return Mismatch(fmt::format("an integer from 0 to {}", max));
}

Result<double> Source::Double() const {
  if (!value_->is_number()) return Mismatch("a number");
  return value_->get<double>();
}

Result<std::string> Source::Text() const {
  if (!value_->is_string()) return Mismatch("a string");
  return value_->get<std::string>();
}

Status Source::EachItem(const std::function<Status(const Source&)>& read) const {
  if (!value_->is_array()) return Mismatch("an array");
  for (size_t index = 0; index < value_->size(); ++index) {
    TRY(read(Child((*value_)[index], {}, index)));
  }
  return {};
}

Status Source::EachMember(
    const std::function<Status(const std::string&, const Source&)>& read) const {
  if (!value_->is_object()) return Mismatch("an object");
  for (const auto& [key, member] : value_->get_ref<const Value::object_t&>()) {
    TRY(read(key, Child(member, key)));
  }
  return {};
}

Error Source::Mismatch(std::string_view expected) const {
  // The value itself is left out of the message: it may be a misplaced secret.
  if (!parent_) return Errorf("json: cannot read {}: expected {}", value_->type_name(), expected);
  return Errorf("json: cannot read {} into {}: expected {}", value_->type_name(), Path(), expected);
}

Source Source::Child(const Value& value, std::string_view key, std::optional<size_t> index) const {
  Source child(value, unknown_keys_);
  child.parent_ = this;
  child.key_ = key;
  child.index_ = index;
  return child;
}

std::string Source::Path() const {
  if (!parent_) return "";
  std::string path = parent_->Path();
  if (index_) return fmt::format("{}[{}]", path, *index_);
  return fmt::format("{}{}{}", path, path.empty() ? "" : ".", key_);
}

Form::Form(Sink sink) : sink_(sink) { sink_->MakeObject(); }

Form::Form(const Source& source) : source_(source) {
  if (!source.raw().is_object()) status_ = source.Mismatch("an object");
}

void Form::SetUnknownKeys(UnknownKeys rule) {
  if (source_) source_->unknown_keys_ = rule;
}

std::optional<Source> Form::Take(std::string_view key) {
  if (!status_.ok()) return std::nullopt;
  if (source_->unknown_keys_ == UnknownKeys::kRefuse) known_keys_.emplace_back(key);
  for (const auto& [name, member] : source_->raw().get_ref<const Value::object_t&>()) {
    if (name == key) return source_->Child(member, name);
  }
  return std::nullopt;
}

Status Form::Finish() const {
  if (!status_.ok() || source_->unknown_keys_ == UnknownKeys::kIgnore) return status_;
  return source_->EachMember([&](const std::string& key, const Source&) -> Status {
    if (std::ranges::find(known_keys_, key) != known_keys_.end()) return {};
    return Errorf("json: unknown field {}", Quote(key));
  });
}

Status Codec<Time>::Read(const Source& source, Time& time) {
  if (source.is_null()) return {};
  Result<Time> parsed = Time::Parse(TRY(source.Text()));
  if (!parsed.ok()) return source.Mismatch("an RFC 3339 time");
  time = *parsed;
  return {};
}

std::string WriteDocument(const std::function<void(Sink)>& write, int indent) {
  Value value;
  write(Sink(value));
  return Dump(value, indent);
}

Status ReadDocument(std::string_view text, UnknownKeys unknown_keys,
                    const std::function<Status(const Source&)>& read) {
  Value value = TRY(Parse(text));
  return read(Source(value, unknown_keys));
}

}  // namespace tormel::json
