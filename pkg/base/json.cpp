#include "pkg/base/json.h"

#include <map>

#include "pkg/base/text.h"

namespace tormel::json {
namespace {

// Copying and writing a value recurse, so input must not choose the stack depth.
constexpr size_t kMaxDepth = 512;

// An array or object whose end has not been read yet.
class OpenContainer {
 public:
  // Announces the object's next value. A repeated key keeps its first place and its last value.
  void SetKey(std::string key) {
    next_ = places_.try_emplace(std::move(key), values_.size()).first->second;
  }

  void Add(Value value) {
    if (next_ == values_.size()) values_.emplace_back();
    values_[next_++] = std::move(value);
  }

  Value CloseArray() && { return std::move(values_); }

  Value CloseObject() && {
    std::vector<const std::string*> keys(values_.size());
    for (const auto& [key, place] : places_) keys[place] = &key;
    Value::object_t members;
    members.reserve(keys.size());
    for (size_t place = 0; place < keys.size(); ++place) {
      members.emplace_back(*keys[place], std::move(values_[place]));
    }
    return members;
  }

 private:
  Value::array_t values_;
  std::map<std::string, size_t> places_;
  size_t next_ = 0;
};

// Builds a value from the parser's events. The library's own builder searches all of an ordered
// object's keys for each new one and copies its members whenever it grows, so that a megabyte of
// hostile input would take half a minute.
class Builder final : public nlohmann::json_sax<Value> {
 public:
  explicit Builder(size_t input_size) : input_size_(input_size) {}

  Result<Value> Finish() && { return std::move(result_); }

  bool null() override { return Add(nullptr); }
  bool boolean(bool value) override { return Add(value); }
  bool number_integer(int64_t value) override { return Add(value); }
  bool number_unsigned(uint64_t value) override { return Add(value); }
  bool number_float(double value, const std::string&) override { return Add(value); }
  bool string(std::string& value) override { return Add(std::move(value)); }
  bool binary(binary_t&) override { return Fail(Error("json: not text")); }
  bool start_array(size_t) override { return Open(); }
  bool end_array() override { return Add(Pop().CloseArray()); }
  bool start_object(size_t) override { return Open(); }
  bool end_object() override { return Add(Pop().CloseObject()); }

  bool key(std::string& key) override {
    open_.back().SetKey(std::move(key));
    return true;
  }

  // The library's messages quote the input, which may hold a secret, so only the place is told.
  bool parse_error(size_t byte, const std::string&, const Value::exception& error) override {
    if (dynamic_cast<const Value::out_of_range*>(&error)) {
      return Fail(Error("json: number out of range"));
    }
    if (byte > input_size_) return Fail(Error("unexpected end of JSON input"));
    return Fail(Errorf("json: invalid syntax at byte {}", byte));
  }

 private:
  bool Add(Value value) {
    if (open_.empty()) {
      result_ = std::move(value);
    } else {
      open_.back().Add(std::move(value));
    }
    return true;
  }

  bool Open() {
    if (open_.size() == kMaxDepth) return Fail(Error("json: nested too deeply"));
    open_.emplace_back();
    return true;
  }

  OpenContainer Pop() {
    OpenContainer innermost = std::move(open_.back());
    open_.pop_back();
    return innermost;
  }

  bool Fail(Error error) {
    result_ = std::move(error);
    return false;
  }

  const size_t input_size_;
  std::vector<OpenContainer> open_;
  Result<Value> result_ = Value();
};

}  // namespace

Result<Value> Parse(std::string_view text) {
  // The library would take it for the end of the input and ignore the rest.
  if (size_t nul = text.find('\0'); nul != text.npos) {
    return Errorf("json: invalid syntax at byte {}", nul + 1);
  }
  const std::string valid = ToValidUTF8(text);
  Builder builder(valid.size());
  Value::sax_parse(valid, &builder);
  return std::move(builder).Finish();
}

std::string Dump(const Value& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

}  // namespace tormel::json
