#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/json.h"
#include "test/support/loopback.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::mail {

// The records of the whole lines of `jsonl`. The server appends each record, newline last, while
// a reader may be looking: a last line without its newline is still being written.
std::vector<json::Value> WholeRecords(std::string_view jsonl);

// A real SMTP server (Python's aiosmtpd) on a loopback port for as long as the object lives. It
// parses every message it receives with Python's email package.
class MailServer {
 public:
  struct Options {
    // "none", "starttls" (offered and required) or "tls" (from the first byte).
    std::string security = "none";
    // When set, AUTH is offered and only these credentials pass.
    std::string user;
    std::string password;
    // The names the certificate is made for.
    std::string certificate_names = "DNS:localhost,IP:127.0.0.1";
  };

  explicit MailServer(Options options);

  int port() const { return port_.number(); }
  // The server's self-signed certificate in PEM, to trust.
  const std::string& certificate() const { return certificate_; }

  // What the server saw of each message, in order of arrival: "mail_from", "mail_options",
  // "rcpt_tos", "auth" (the login, or null), "raw" (the bytes as received, as Latin-1),
  // "headers" (name -> decoded value), "from_name", "from_addr", "to_addr", "body".
  std::vector<json::Value> Messages() const;
  // Waits for the `count`th message; throws when none comes.
  json::Value WaitForMessage(size_t count) const;
  std::string output() const { return server_->output(); }

 private:
  test::TempDir dir_;
  test::LoopbackPort port_;
  std::string certificate_;
  std::optional<test::Background> server_;
};

}  // namespace tormel::mail
