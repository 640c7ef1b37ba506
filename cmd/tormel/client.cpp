#include "cmd/tormel/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "pkg/base/text.h"

namespace tormel::cli {
namespace {

constexpr size_t kMaxLine = 64 * 1024;

std::string ReasonPhrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 422: return "Unprocessable Entity";
    case 428: return "Precondition Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 507: return "Insufficient Storage";
    default: return "";
  }
}

struct Handle {
  CURL* curl;
  curl_slist* headers = nullptr;
  std::string status_text;
  char error[CURL_ERROR_SIZE] = {};

  Handle() : curl(curl_easy_init()) {}
  ~Handle() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void Header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }

  long Status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  std::string StatusText() const {
    if (!status_text.empty()) return status_text;
    const long status = Status();
    return TrimRight(fmt::format("{} {}", status, ReasonPhrase(status)), " ").data();
  }

  Error Failure(CURLcode code) const {
    return Error(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  }
};

// The last status line seen (after any interim replies): its text after the version.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& handle = *static_cast<Handle*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    line = TrimRight(line, "\r\n");
    const size_t space = line.find(' ');
    handle.status_text = space == line.npos ? "" : std::string(Trim(line.substr(space + 1)));
    // HTTP/2 has only the number.
    if (handle.status_text.find(' ') == std::string::npos && !handle.status_text.empty()) {
      const std::string reason = ReasonPhrase(std::atol(handle.status_text.c_str()));
      if (!reason.empty()) handle.status_text += " " + reason;
    }
  }
  return size * count;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct Stream {
  Handle* handle;
  const std::function<void(std::string_view)>* line;
  std::string pending;
  bool refused = false;    // A status other than 200: nothing of its body is shown.
  bool too_long = false;

  bool Emit(std::string_view text) {
    if (text.ends_with('\r')) text.remove_suffix(1);
    (*line)(text);
    return true;
  }
};

size_t OnStreamData(char* data, size_t size, size_t count, void* user) {
  auto& stream = *static_cast<Stream*>(user);
  if (stream.handle->Status() != 200) {
    stream.refused = true;
    return 0;
  }
  std::string_view chunk(data, size * count);
  while (!chunk.empty()) {
    const size_t end = chunk.find('\n');
    const size_t take = end == chunk.npos ? chunk.size() : end + 1;
    if (stream.pending.size() + take > kMaxLine) {
      stream.too_long = true;
      return 0;
    }
    stream.pending.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
    if (end == std::string_view::npos) break;
    stream.pending.pop_back();
    stream.Emit(stream.pending);
    stream.pending.clear();
  }
  return size * count;
}

long Milliseconds(Duration duration) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string EscapeSegment(std::string_view segment) {
  const bool dots = segment == "." || segment == "..";
  std::string escaped;
  for (char c : segment) {
    if (IsUnreserved(c) && !(dots && c == '.')) {
      escaped += c;
    } else {
      escaped += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return escaped;
}

bool SendsInTheClear(std::string_view url) {
  if (!ToLower(url.substr(0, 7)).starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != rest.npos) rest.remove_prefix(at + 1);
  std::string host;
  if (rest.starts_with('[')) {
    host = std::string(rest.substr(1, rest.find(']') - 1));
  } else {
    host = ToLower(rest.substr(0, rest.find(':')));
  }
  const bool ipv4 = host.find_first_not_of("0123456789.") == std::string::npos;
  return !(host == "localhost" || host == "::1" || (ipv4 && host.starts_with("127.")));
}

Client::Client(std::string base, std::string token, std::string ca_file, Limits limits)
    : base_(std::move(base)), token_(std::move(token)), ca_file_(std::move(ca_file)),
      limits_(limits) {
  if (base_.ends_with('/')) base_.pop_back();
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void Client::WarnAboutPlainToken() {
  if (warned_ || token_.empty() || !SendsInTheClear(base_)) return;
  warned_ = true;
  std::fputs(fmt::format("tormel: warning: the bearer token goes unencrypted to {}; use https\n",
                         base_)
                 .c_str(),
             stderr);
}

namespace {

void Prepare(Handle& handle, const std::string& url, std::string_view method,
             const std::string& token, const std::string& ca_file) {
  CURL* curl = handle.curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  // Ids are escaped, and nothing else in a path is to be rewritten.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle.error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &handle);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  handle.Header("Expect:");
  if (!token.empty()) handle.Header("Authorization: Bearer " + token);
}

}  // namespace

Result<Reply> Client::Do(std::string_view method, std::string_view path,
                         const std::optional<std::string>& body, std::string_view content_type) {
  WarnAboutPlainToken();
  Handle handle;
  if (!handle.curl) return Error("cannot start an HTTP exchange");
  Prepare(handle, base_ + std::string(path), method, token_, ca_file_);
  if (body) {
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body->size()));
    handle.Header(fmt::format("Content-Type: {}", content_type));
  }
  curl_easy_setopt(handle.curl, CURLOPT_HTTPHEADER, handle.headers);
  curl_easy_setopt(handle.curl, CURLOPT_TIMEOUT_MS, Milliseconds(limits_.request));
  Reply reply;
  curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &reply.body);
  if (CURLcode code = curl_easy_perform(handle.curl); code != CURLE_OK) {
    return handle.Failure(code).Wrap(fmt::format("{} {}", method, path));
  }
  reply.status = handle.Status();
  reply.status_text = handle.StatusText();
  return reply;
}

Status Client::Follow(std::string_view path, const std::function<void(std::string_view)>& line) {
  WarnAboutPlainToken();
  Handle handle;
  if (!handle.curl) return Error("cannot start an HTTP exchange");
  Prepare(handle, base_ + std::string(path), "GET", token_, ca_file_);
  curl_easy_setopt(handle.curl, CURLOPT_HTTPHEADER, handle.headers);
  curl_easy_setopt(handle.curl, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(limits_.connect));
  // Less than one byte a second over the idle time: nothing arrived at all.
  curl_easy_setopt(handle.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle.curl, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, Milliseconds(limits_.idle) / 1000));
  Stream stream{&handle, &line};
  curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, OnStreamData);
  curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &stream);
  const CURLcode code = curl_easy_perform(handle.curl);
  const std::string where = fmt::format("GET {}", path);
  if (stream.refused || (code == CURLE_OK && handle.Status() != 200)) {
    return Errorf("{}: {}", where, handle.StatusText());
  }
  if (stream.too_long) return Errorf("{}: an event line is longer than 64 KiB", where);
  if (code != CURLE_OK) return handle.Failure(code).Wrap(where);
  if (!stream.pending.empty()) stream.Emit(stream.pending);
  return {};
}

}  // namespace tormel::cli
