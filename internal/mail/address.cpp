/*
 * Parses text holding one mail address, with or without a display name, and writes an Address back
 * as header text. Parser moves a single position forward through the text, and its methods take
 * over from wherever the last one stopped. Names are kept unescaped in between, so Address::String
 * has to quote or encode them again.
 */
#include <openssl/evp.h>

#include <cstring>

#include "internal/mail/mail.h"

namespace tormel::mail {
namespace {

bool IsAtext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 in addresses and names (RFC 6532).
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a zero byte has to be excluded first.
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '.') {
      // Reading one ahead stays in range because the last character is known not to be a dot.
      if (text[i + 1] == '.') return false;
    } else if (!IsAtext(c)) {
      return false;
    }
  }
  return true;
}

// The reverse of Parser::Quoted: a"b becomes "a\"b".
std::string QuoteString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Address> Mailbox() {
    TRY(SkipBlanks());
    if (AtEnd()) return Error("no address");
    Address address;
    if (Peek() != '<') {
      // A bare addr-spec, else a display name before an angle-addr.
      Parser bare = *this;
      // The attempt runs on a copy, so when it fails this parser still stands at the start and can
      // read the text as a name. It must also reach the end, or "a@b c" would pass as a@b.
      if (Result<std::string> spec = bare.AddrSpec(); spec.ok() && bare.SkipBlanks().ok() &&
                                                       bare.AtEnd()) {
        return Address{"", *spec};
      }
      address.Name = TRY(Phrase());
      if (AtEnd() || Peek() != '<') return Error("no angle-addr");
    }
    ++at_;
    address.Mailbox = TRY(AddrSpec());
    if (AtEnd() || Peek() != '>') return Error("unclosed angle-addr");
    ++at_;
    TRY(SkipBlanks());
    // Refuses anything after the closing bracket, such as a comma and a second address.
    if (!AtEnd()) return Error("expected single address");
    return address;
  }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  // Does not check the range, so callers test AtEnd first.
  char Peek() const { return text_[at_]; }

  Status SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++at_;
    if (!AtEnd() && Peek() == '(') return Error("comments are not supported");
    return {};
  }

  // Returns an empty string and does not move when nothing fits, which callers have to check. Dots
  // are taken in any position; AddrSpec leaves their placement to IsDotAtom.
  std::string Atom(bool dots) {
    const size_t start = at_;
    while (!AtEnd() && (IsAtext(static_cast<unsigned char>(Peek())) || (dots && Peek() == '.'))) {
      ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }

  // The content of a quoted string, unescaped.
  Result<std::string> Quoted() {
    ++at_;
    std::string content;
    while (true) {
      if (AtEnd()) return Error("unclosed quoted-string");
      // Made unsigned because bytes of UTF-8 text could be negative as char and would then be
      // refused as control characters.
      const auto c = static_cast<unsigned char>(Peek());
      ++at_;
      if (c == '"') return content;
      if (c == '\\') {
        if (AtEnd()) return Error("unclosed quoted-string");
        const auto escaped = static_cast<unsigned char>(Peek());
        if (escaped < 0x20 && escaped != '\t') return Error("bad character in quoted-string");
        content += static_cast<char>(escaped);
        ++at_;
        continue;
      }
      if ((c < 0x20 && c != '\t') || c == 0x7f) return Error("bad character in quoted-string");
      content += static_cast<char>(c);
    }
  }

  Result<std::string> AddrSpec() {
    std::string local;
    if (!AtEnd() && Peek() == '"') {
      local = TRY(Quoted());
    } else {
      local = Atom(true);
      if (!IsDotAtom(local)) return Error("invalid local part of addr-spec");
    }
    if (AtEnd() || Peek() != '@') return Error("missing @ in addr-spec");
    ++at_;
    std::string domain;
    if (!AtEnd() && Peek() == '[') {
      const size_t close = text_.find(']', at_);
      if (close == std::string_view::npos) return Error("unclosed domain-literal");
      domain = std::string(text_.substr(at_, close + 1 - at_));
      // Checks only what is between the brackets: for "[::1]", the three characters from position
      // 1.
      for (char c : domain.substr(1, domain.size() - 2)) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '[' || c == '\\') {
          return Error("bad character in domain-literal");
        }
      }
      at_ = close + 1;
    } else {
      domain = Atom(true);
      if (!IsDotAtom(domain)) return Error("invalid domain in addr-spec");
    }
    std::string spec = IsDotAtom(local) ? local : QuoteString(local);
    return spec + "@" + domain;
  }

  // Words (atoms, dots or quoted strings) up to the angle-addr, joined by single blanks.
  Result<std::string> Phrase() {
    std::vector<std::string> words;
    while (true) {
      TRY(SkipBlanks());
      if (AtEnd() || Peek() == '<') break;
      if (Peek() == '"') {
        words.push_back(TRY(Quoted()));
        continue;
      }
      std::string word = Atom(true);
      // Without this check an unexpected character, such as a comma, would keep the loop in place
      // forever.
      if (word.empty()) return Error(fmt::format("unexpected {:?} in display name", Peek()));
      words.push_back(std::move(word));
    }
    if (words.empty()) return Error("empty display name");
    std::string name;
    // A leading empty quoted string adds no blank before the next word.
    for (const std::string& word : words) name += (name.empty() ? "" : " ") + word;
    return name;
  }

  std::string_view text_;
  size_t at_ = 0;
};

bool PrintableASCII(std::string_view text) {
  for (char c : text) {
    // Bytes from 0x80 fail whether char is signed or not: as negative numbers they are below 0x20,
    // otherwise above 0x7e.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Encoded words of at most 75 characters, never splitting a UTF-8 sequence.
std::string EncodeWords(std::string_view text) {
  constexpr size_t kMostBytes = 45;  // 60 Base64 characters plus "=?utf-8?b?" and "?=".
  std::string words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + kMostBytes);
    // Moves the end back while the next chunk would begin inside a character: with a two-byte one
    // at offsets 44 and 45, the end goes from 45 to 44. The lower bound leaves at least one byte,
    // so the loop advances even on malformed text.
    while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
      --end;
    }
    const std::string_view chunk = text.substr(at, end - at);
    // EVP_EncodeBlock also writes a terminating zero that its result does not count. 45 bytes need
    // 61 here, and the resize leaves 60.
    std::string encoded(4 * ((chunk.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(chunk.data()),
                                       static_cast<int>(chunk.size()));
    encoded.resize(static_cast<size_t>(length));
    // Decoders ignore the blank between neighbouring encoded words, so the name comes back in one
    // piece.
    if (!words.empty()) words += ' ';
    words += "=?utf-8?b?" + encoded + "?=";
    at = end;
  }
  return words;
}

}  // namespace

Result<Address> ParseAddress(std::string_view text) { return Parser(text).Mailbox(); }

std::string Address::String() const {
  const std::string angle = "<" + Mailbox + ">";
  if (Name.empty()) return angle;
  // A name with a control character, such as a tab, is encoded like a non-ASCII one. Encoded words
  // stay outside quotes, where they would not be decoded.
  if (PrintableASCII(Name)) return QuoteString(Name) + " " + angle;
  return EncodeWords(Name) + " " + angle;
}

}  // namespace tormel::mail
