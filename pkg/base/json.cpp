#include "pkg/base/json.h"

#include "pkg/base/json_stream.h"
#include "pkg/base/text.h"

namespace tormel::json {
namespace {

// Copying and writing a value recurse, so input must not choose the stack depth.
constexpr size_t kMaxDepth = 512;

}  // namespace

Result<Value> Parse(std::string_view text) {
  ValueScanner scanner;
  // Only the first value is ever built, but a byte order mark before it scans as one of its own.
  for (std::string_view rest = text; auto length = scanner.Scan(rest);) rest.remove_prefix(*length);
  if (scanner.max_depth() > kMaxDepth) return Error("json: nested too deeply");

  // The library's messages quote the input, which may hold a secret, so only the place is told.
  try {
    return Value::parse(ToValidUTF8(text));
  } catch (const Value::parse_error& error) {
    if (error.byte > text.size()) return Error("unexpected end of JSON input");
    return Errorf("json: invalid syntax at byte {}", error.byte);
  } catch (const Value::out_of_range&) {
    return Error("json: number out of range");
  }
}

std::string Dump(const Value& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

}  // namespace tormel::json
