#pragma once

#include <string>
#include <string_view>

#include "pkg/base/context.h"
#include "pkg/base/time.h"

// Plain-text notices: one message rendered and delivered to one recipient over SMTP. Nothing here
// keeps state between calls or knows where the settings come from.
namespace tormel::mail {

// The mail server as the caller knows it.
struct Config {
  std::string Host;
  int Port = 0;
  // "tls" (TLS from the first byte), "starttls" (plain, then upgraded) or "none".
  std::string Security;
  // Empty: no authentication.
  std::string Username;
  std::string Password;
  // One mailbox; a display name is allowed.
  std::string From;

  bool Configured() const { return !Host.empty() && Port > 0 && !From.empty(); }
};

struct Message {
  std::string From;
  // One recipient.
  std::string To;
  std::string Subject;
  // Plain text with any line ends.
  std::string Body;
  // The zero time stands for the moment of rendering.
  Time Date;

  // The whole message with CR LF line ends, ready for DATA (before dot-stuffing).
  Result<std::string> Bytes() const;
};

// One mailbox as parsed: the display name (empty when there is none) and the bare address.
struct Address {
  std::string Name;
  std::string Mailbox;

  // "<addr>", or the name (quoted, or as RFC 2047 encoded words when it is not printable ASCII),
  // a blank and "<addr>".
  std::string String() const;
};

// One mailbox of RFC 5322, with or without a display name. Comments and groups are not accepted.
Result<Address> ParseAddress(std::string_view text);

// "<32 random lower-case hexadecimal digits@domain of the sender>".
Result<std::string> MessageID(std::string_view sender);

// "Mon, 02 Jan 2006 15:04:05 -0700" in the local zone.
std::string FormatDate(Time at);

class Sender {
 public:
  virtual ~Sender() = default;
  // Success only when the server accepted the message and the session ended cleanly.
  virtual Status Send(const Context& ctx, const Config& config, const Message& message) const = 0;
};

// Delivery over SMTP, one connection per message.
class SMTP : public Sender {
 public:
  // Zero or less means 30 s for the whole delivery.
  Duration Timeout{};
  // PEM certificates trusted for the server's certificate; empty means the host's usual roots.
  std::string RootCAs;

  Status Send(const Context& ctx, const Config& config, const Message& message) const override;
};

}  // namespace tormel::mail
