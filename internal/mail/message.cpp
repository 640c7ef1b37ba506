/*
 * Renders a Message into the text that DATA carries. Bytes parses both addresses and refuses a
 * subject with a line break before it builds output, then appends the headers in a fixed order, an
 * empty line and the body as CRLFBody returns it.
 */
#include <ctime>

#include "internal/mail/mail.h"
#include "pkg/base/random.h"
#include "pkg/base/text.h"

namespace tormel::mail {
namespace {

// Every CR LF becomes LF, every LF then CR LF; a lone CR stays. Ends in CR LF.
std::string CRLFBody(std::string_view body) {
  std::string lf;
  lf.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // Dropping this CR lets the second loop add exactly one per LF: "a\r\nb\n" becomes "a\nb\n",
    // then "a\r\nb\r\n".
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    lf += body[i];
  }
  std::string out;
  out.reserve(lf.size() + lf.size() / 32 + 2);
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  // An empty body becomes a single CR LF.
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

}  // namespace

std::string FormatDate(Time at) {
  const time_t seconds = static_cast<time_t>(at.unix_seconds());
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

Result<std::string> MessageID(std::string_view sender) {
  const size_t at = sender.rfind('@');
  // The last '@' counts, because a quoted local part may contain one too. Without an '@' the whole
  // text serves as the domain.
  const std::string_view domain = at == std::string_view::npos ? sender : sender.substr(at + 1);
  return "<" + RandomHex(16) + "@" + std::string(domain) + ">";
}

Result<std::string> Message::Bytes() const {
  const Address from = TRY(ParseAddress(From).Wrap("from address {}", Quote(From)));
  const Address to = TRY(ParseAddress(To).Wrap("recipient address {}", Quote(To)));
  if (Subject.find_first_of("\r\n") != std::string::npos) {
    return Error("the subject contains a line break");
  }
  const Time date = Date.IsZero() ? Time::Now() : Date;
  // Takes the parsed mailbox, so a display name cannot end up in the ID.
  const std::string id = TRY(MessageID(from.Mailbox));
  std::string out;
  const auto header = [&out](std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
  };
  header("Date", FormatDate(date));
  header("Message-ID", id);
  header("From", from.String());
  header("To", to.String());
  header("Subject", Subject);
  header("MIME-Version", "1.0");
  header("Content-Type", "text/plain; charset=UTF-8");
  header("Content-Transfer-Encoding", "8bit");
  out += "\r\n";
  out += CRLFBody(Body);
  return out;
}

}  // namespace tormel::mail
