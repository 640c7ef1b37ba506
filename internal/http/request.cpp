#include "internal/http/request.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/base/text.h"

namespace tormel::http {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A body given whole.
class StringBody : public BodySource {
 public:
  explicit StringBody(std::string body) : body_(std::move(body)) {}
  Result<size_t> Read(std::span<char> buffer) override {
    const size_t n = std::min(buffer.size(), body_.size() - offset_);
    std::copy_n(body_.data() + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }

 private:
  std::string body_;
  size_t offset_ = 0;
};

}  // namespace

std::string_view Headers::Get(std::string_view name) const {
  for (const Field& field : fields_) {
    if (SameName(field.first, name)) return field.second;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& field) { return SameName(field.first, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Field& field : fields_) {
    if (SameName(field.first, name)) values.push_back(field.second);
  }
  return values;
}

void Headers::Set(std::string_view name, std::string value) {
  Del(name);
  Add(name, std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return SameName(field.first, name); });
}

Request::Request(std::string method, std::string target)
    : method_(std::move(method)), target_(std::move(target)) {
  const size_t question = target_.find('?');
  path_ = target_.substr(0, question);
  if (question != std::string::npos) raw_query_ = target_.substr(question + 1);
}

std::string Request::QueryValue(std::string_view name) const {
  for (std::string_view pair : Split(raw_query_, '&')) {
    const size_t equals = pair.find('=');
    std::optional<std::string> key = PercentDecode(pair.substr(0, equals), true);
    if (!key || *key != name) continue;
    if (equals == std::string_view::npos) return {};
    return PercentDecode(pair.substr(equals + 1), true).value_or("");
  }
  return {};
}

std::string Request::PathValue(std::string_view name) const {
  auto found = path_values_.find(name);
  return found == path_values_.end() ? std::string() : found->second;
}

void Request::SetPathValue(std::string name, std::string value) {
  path_values_[std::move(name)] = std::move(value);
}

void Request::SetBody(std::string body) {
  SetBodySource(std::make_unique<StringBody>(std::move(body)));
}

void Request::SetBodySource(std::unique_ptr<BodySource> source) {
  body_ = std::move(source);
  body_read_ = 0;
  body_ended_ = body_ == nullptr;
}

Result<size_t> Request::ReadBody(std::span<char> buffer) {
  if (body_ended_ || buffer.empty()) return size_t{0};
  if (body_limit_ && body_read_ >= *body_limit_) {
    // One byte more tells a body that ends exactly at the limit from one that goes on.
    char probe;
    const size_t more = TRY(body_->Read(std::span(&probe, 1)));
    if (more == 0) {
      body_ended_ = true;
      return size_t{0};
    }
    return Errorf("{}: more than {} bytes", ErrBodyTooLarge, *body_limit_);
  }
  if (body_limit_) buffer = buffer.first(std::min(buffer.size(), *body_limit_ - body_read_));
  const size_t n = TRY(body_->Read(buffer));
  if (n == 0) body_ended_ = true;
  body_read_ += n;
  return n;
}

Result<std::string> Request::ReadWholeBody() {
  std::string body;
  char buffer[16384];
  while (true) {
    const size_t n = TRY(ReadBody(buffer));
    if (n == 0) return body;
    body.append(buffer, n);
  }
}

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      decoded += ' ';
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return fmt::format("Status {}", status);
  }
}

}  // namespace tormel::http
