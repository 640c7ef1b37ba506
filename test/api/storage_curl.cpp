/*
 * Runs the curl program once for a request and turns its output into a status and body for tests
 * to check. Call and Upload only build arguments; Run adds the base address and throws when curl
 * itself fails. An HTTP error status is no such failure and comes back in the reply.
 */
#include "test/api/storage_curl.h"

#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::api {

json::Value CurlReply::Json() const {
  Result<json::Value> parsed = json::Parse(body);
  if (!parsed.ok()) throw std::runtime_error(fmt::format("not JSON: {}", body));
  return *parsed;
}

std::string CurlReply::Problem() const {
  // A body that is not JSON throws here, before any field is looked up.
  const json::Value value = Json();
  if (value.contains("problems") && !value["problems"].empty()) {
    const json::Value& first = value["problems"][0];
    return first["field"].get<std::string>() + ": " + first["message"].get<std::string>();
  }
  return value.value("message", "");
}

CurlReply Curl::Run(std::vector<std::string> arguments, const std::string& path) const {
  std::vector<std::string> argv = {"curl", "-sS", "-w", "\n%{http_code}"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(base_ + path);
  const CommandOutput run = test::Must(RunCommand(test::Patiently(), test::ToolCommand(argv)));
  if (!run.status.success()) {
    throw std::runtime_error(fmt::format("curl {}: {}: {}", path, run.status.ToString(), run.err));
  }
  // The -w option puts a newline and the status code after the body, so the last newline splits
  // them: "{}\n200" gives body "{}" and status 200.
  const size_t last = run.out.rfind('\n');
  CurlReply reply;
  reply.status = ParseInt<int>(run.out.substr(last + 1)).value_or(0);
  reply.body = run.out.substr(0, last);
  return reply;
}

CurlReply Curl::Call(const std::string& method, const std::string& path,
                     const std::string& body) const {
  std::vector<std::string> arguments = {"-X", method};
  if (!body.empty()) {
    arguments.insert(arguments.end(),
                     {"-H", "Content-Type: application/json", "--data-binary", body});
  }
  return Run(std::move(arguments), path);
}

CurlReply Curl::Upload(const std::string& path, const std::string& file,
                       std::vector<std::string> more) const {
  // curl makes a POST of a request with data and no -X.
  std::vector<std::string> arguments = {"-H", "Content-Type: application/octet-stream",
                                        "--data-binary", "@" + file};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return Run(std::move(arguments), path);
}

}  // namespace tormel::api
