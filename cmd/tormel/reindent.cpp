#include "cmd/tormel/reindent.h"

#include <cctype>

namespace tormel::cli {
namespace {

constexpr int kMaxDepth = 512;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Indenter {
 public:
  explicit Indenter(std::string_view text) : text_(text) {}

  std::optional<std::string> Run() {
    SkipSpace();
    if (!Value(0)) return std::nullopt;
    SkipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return std::move(out_);
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                  text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  void NewLine(int depth) {
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  bool Value(int depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return Container(depth, '}');
      case '[':
        return Container(depth, ']');
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Container(int depth, char close) {
    if (depth >= kMaxDepth) return false;
    out_ += text_[at_++];
    SkipSpace();
    if (Peek(close)) {
      out_ += text_[at_++];
      return true;
    }
    for (;;) {
      NewLine(depth + 1);
      if (close == '}') {
        if (!Peek('"') || !String()) return false;
        SkipSpace();
        if (!Peek(':')) return false;
        ++at_;
        out_ += ": ";
        SkipSpace();
      }
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Peek(',')) {
        out_ += text_[at_++];
        SkipSpace();
        continue;
      }
      if (!Peek(close)) return false;
      NewLine(depth);
      out_ += text_[at_++];
      return true;
    }
  }

  bool String() {
    const size_t start = at_++;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out_.append(text_.substr(start, ++at_ - start));
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++at_;
        continue;
      }
      if (++at_ >= text_.size()) return false;
      const char escaped = text_[at_++];
      if (escaped == 'u') {
        for (int i = 0; i < 4; ++i, ++at_) {
          if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
            return false;
          }
        }
      } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    out_.append(word);
    at_ += word.size();
    return true;
  }

  bool Digits() {
    const size_t start = at_;
    while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    return at_ > start;
  }

  bool Number() {
    const size_t start = at_;
    if (Peek('-')) ++at_;
    if (Peek('0')) {
      ++at_;
    } else if (!Digits()) {
      return false;
    }
    if (Peek('.')) {
      ++at_;
      if (!Digits()) return false;
    }
    if (Peek('e') || Peek('E')) {
      ++at_;
      if (Peek('+') || Peek('-')) ++at_;
      if (!Digits()) return false;
    }
    out_.append(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string out_;
};

}  // namespace

std::optional<std::string> Reindent(std::string_view text) { return Indenter(text).Run(); }

}  // namespace tormel::cli
