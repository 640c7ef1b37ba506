/*
 * Delivers one rendered message over a fresh SMTP connection. SMTP::Send checks the input, then
 * leads a Connection through connect, optional TLS, greeting, optional login, envelope, data and
 * QUIT, and the first failing step ends the delivery. Connection turns asynchronous socket
 * operations into blocking calls: each runs in Await, which also watches the deadline and the
 * caller's cancellation. Once either has struck, the socket is closed and later operations fail at
 * once. Bytes received but not yet used stay in buffered_ between replies.
 */
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

#include "internal/mail/mail.h"
#include "pkg/base/text.h"

namespace tormel::mail {
namespace {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

constexpr Duration kDefaultTimeout = 30s;
// Far more than any server needs for one reply; stops a server that never ends a line.
constexpr size_t kMostReply = 64 * 1024;

// A reply of several lines is kept as one code and the texts behind it: "250-scripted", "250
// 8BITMIME" gives 250 with {"scripted", "8BITMIME"}.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;

  Error AsError() const { return Error(fmt::format("{} {}", code, Join(lines, "; "))); }
};

bool IsLocalHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool IsIPAddress(const std::string& host) {
  unsigned char scratch[16];
  return inet_pton(AF_INET, host.c_str(), scratch) == 1 ||
         inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

std::string Base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends: 4 bytes need 8 + 1. The resize below drops the NUL again.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(length));
  return encoded;
}

void Wipe(std::string& secret) {
  // clear() alone would leave the bytes in the buffer, and a plain memset could be optimized away.
  // The cleansing has to come first, while size() still covers the secret.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// A line that starts with a dot gets a second one; the end marker follows.
std::string DotStuffed(std::string_view rendered) {
  std::string out;
  out.reserve(rendered.size() + 16);
  // The first character opens a line as well: ".a\r\n" becomes "..a\r\n.\r\n".
  bool line_start = true;
  for (char c : rendered) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  // The end marker counts only on a line of its own.
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out + ".\r\n";
}

// One SMTP connection, driven step by step on an io_context of its own. Every wait ends at the
// deadline or when the caller's context ends, by closing the connection under the operation.
class Connection {
 public:
  Connection(const Context& ctx, Context::Clock::time_point deadline)
      : ctx_(ctx), deadline_(deadline),
        on_cancel_(ctx.stop_token(), [this] {
          // A stop callback runs on the thread that asks for the stop, or right here if the stop
          // came earlier. Posting moves the work to the thread that runs io_ in Await, so the
          // flags and the socket are touched by that thread alone.
          asio::post(io_, [this] {
            canceled_ = true;
            Abort();
          });
        }) {}

  ~Connection() { Abort(); }

  bool tls() const { return tls_ != nullptr; }

  Status Connect(const std::string& host, int port) {
    Tcp::resolver resolver(io_);
    Tcp::resolver::results_type endpoints;
    // Closing the socket does not reach a name lookup, so the resolver gets a cancel step of its
    // own for the deadline.
    ErrorCode failed = Await(
        [&](auto done) {
          resolver.async_resolve(host, std::to_string(port),
                                 [&endpoints, done](ErrorCode ec, Tcp::resolver::results_type found) {
                                   endpoints = std::move(found);
                                   done(ec);
                                 });
        },
        [&] { resolver.cancel(); });
    if (failed) return ErrorOf(failed);
    failed = Await([&](auto done) {
      // The endpoints are tried in turn until one accepts. If none does, the error of the last one
      // is reported.
      asio::async_connect(socket_, endpoints, [done](ErrorCode ec, const Tcp::endpoint&) { done(ec); });
    });
    if (failed) return ErrorOf(failed);
    return {};
  }

  Status StartTLS(const std::string& host, const std::string& roots) {
    // What is buffered here arrived unencrypted. Left in place, it would later be read as a reply
    // from inside the encrypted session.
    if (!buffered_.empty()) return Error("the server sent data ahead of the TLS handshake");
    tls_context_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls_context_->native_handle(), TLS1_2_VERSION);
    tls_context_->set_verify_mode(asio::ssl::verify_peer);
    ErrorCode loaded;
    if (roots.empty()) {
      tls_context_->set_default_verify_paths(loaded);
    } else {
      tls_context_->add_certificate_authority(asio::buffer(roots), loaded);
    }
    if (loaded) return Error(loaded.message()).Wrap("loading the trusted certificates");
    // The stream works on a reference to socket_, so Abort ends TLS operations too. From here on
    // Write and ReadLine go through tls_, as they test it for null.
    tls_ = std::make_unique<asio::ssl::stream<Tcp::socket&>>(socket_, *tls_context_);
    SSL* ssl = tls_->native_handle();
    // A numeric address is compared with the IP entries of the certificate. A name is compared
    // with its DNS names and is also sent as SNI, which carries host names only.
    if (IsIPAddress(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      SSL_set1_host(ssl, host.c_str());
    }
    const ErrorCode failed = Await([&](auto done) {
      tls_->async_handshake(asio::ssl::stream_base::client, [done](ErrorCode ec) { done(ec); });
    });
    if (failed) return ErrorOf(failed);
    return {};
  }

  Status Write(std::string_view text) {
    // The buffer merely refers to the text. That is enough because Await holds this call until the
    // operation has finished.
    const ErrorCode failed = Await([&](auto done) {
      auto finished = [done](ErrorCode ec, size_t) { done(ec); };
      if (tls_) {
        asio::async_write(*tls_, asio::buffer(text.data(), text.size()), finished);
      } else {
        asio::async_write(socket_, asio::buffer(text.data(), text.size()), finished);
      }
    });
    if (failed) return ErrorOf(failed);
    return {};
  }

  Result<Reply> ReadReply() {
    Reply reply;
    // Runs over the whole reply, so many short lines count toward the limit just as one long line
    // does.
    size_t taken = 0;
    while (true) {
      std::string line = TRY(ReadLine(taken));
      // Accepts three digits, followed by nothing, a blank (last line) or a '-' (more lines
      // follow).
      if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, ::isdigit) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        return Error(fmt::format("malformed reply {}", Quote(line)));
      }
      const int code = std::stoi(line.substr(0, 3));
      // A code of 0 means that no line has been taken yet; later lines have to repeat the first
      // code.
      if (reply.code != 0 && code != reply.code) {
        return Error(fmt::format("malformed reply {}", Quote(line)));
      }
      reply.code = code;
      reply.lines.push_back(line.size() > 4 ? line.substr(4) : "");
      if (line.size() <= 3 || line[3] == ' ') return reply;
    }
  }

  // Sends one command line and reads the reply, which has to carry one of `expected`.
  Result<Reply> Command(std::string_view line, std::initializer_list<int> expected) {
    TRY(Write(std::string(line) + "\r\n"));
    return Expect(expected);
  }

  // Also used without a command, where the server speaks unasked: for the greeting and after the
  // end of the message.
  Result<Reply> Expect(std::initializer_list<int> expected) {
    Reply reply = TRY(ReadReply());
    if (std::find(expected.begin(), expected.end(), reply.code) == expected.end()) {
      return reply.AsError();
    }
    return reply;
  }

 private:
  // Runs one operation until its handler has run, closing the connection (or calling `cancel`)
  // once the deadline passes.
  template <class Start, class Cancel>
  ErrorCode Await(Start start, Cancel cancel) {
    std::optional<ErrorCode> result;
    // The socket is already closed by then, so starting another operation would be pointless.
    if (canceled_ || timed_out_) return asio::error::operation_aborted;
    // The context stops when it runs out of work, which happens after an operation completes.
    // Without the restart the next run would return at once.
    io_.restart();
    // The handler writes into this stack frame, so the code below tries to see it run before
    // returning.
    start([&result](ErrorCode ec) { result = ec; });
    while (!result) {
      if (io_.run_one_until(deadline_) == 0 && !result) {
        // run_one_until returns 0 when the deadline passes, but also when no work is left, so the
        // clock has to tell which it was.
        if (Context::Clock::now() >= deadline_) timed_out_ = true;
        cancel();
        Abort();
        io_.restart();
        // The cancelled operation still delivers its handler; running it here keeps it from firing
        // after result and the caller's variables are gone.
        while (!result && io_.run_one() > 0) {
        }
        if (!result) result = asio::error::operation_aborted;
      }
    }
    // An operation can succeed just as the cancellation is handled. It still counts as aborted,
    // because the connection has been closed.
    if ((canceled_ || timed_out_) && !*result) return asio::error::operation_aborted;
    return *result;
  }
  template <class Start>
  ErrorCode Await(Start start) {
    return Await(start, [] {});
  }

  void Abort() {
    // Closing may happen several times, or before a socket was opened, so errors are of no
    // interest here.
    ErrorCode ignored;
    socket_.shutdown(Tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Error ErrorOf(const ErrorCode& ec) const {
    // The flags come before ec, which after an Abort shows merely the closed socket and not the
    // reason for it.
    if (timed_out_) return ErrDeadlineExceeded;
    if (canceled_) {
      const Status ended = ctx_.Check();
      return ended.ok() ? Error(ErrCanceled) : ended.error();
    }
    if (ec == asio::error::eof) return Error("the server closed the connection");
    if (ec.category() == boost::system::system_category()) return Error::FromErrno(ec.value());
    return Error(ec.message());
  }

  Result<std::string> ReadLine(size_t& taken) {
    while (true) {
      if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        // What follows the line stays for the next call, since one read may bring several lines or
        // the start of another.
        buffered_.erase(0, end + 1);
        // A line that ends in a bare LF is accepted too.
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      if (taken + buffered_.size() > kMostReply) return Error("the server's reply is too long");
      char chunk[4096];
      size_t got = 0;
      const ErrorCode failed = Await([&](auto done) {
        auto finished = [&got, done](ErrorCode ec, size_t count) {
          got = count;
          done(ec);
        };
        if (tls_) {
          tls_->async_read_some(asio::buffer(chunk), finished);
        } else {
          socket_.async_read_some(asio::buffer(chunk), finished);
        }
      });
      buffered_.append(chunk, got);
      taken += got;
      if (failed) return ErrorOf(failed);
    }
  }

  Context ctx_;
  Context::Clock::time_point deadline_;
  asio::io_context io_;
  Tcp::socket socket_{io_};
  std::unique_ptr<asio::ssl::context> tls_context_;
  // Declared after socket_ and tls_context_, which it uses, so that it is destroyed before them.
  std::unique_ptr<asio::ssl::stream<Tcp::socket&>> tls_;
  std::string buffered_;
  bool canceled_ = false;
  bool timed_out_ = false;
  // Last, so that it is gone before anything it reaches.
  std::stop_callback<std::function<void()>> on_cancel_;
};

// The extensions of an EHLO reply by their upper-case keyword, with their parameters.
std::map<std::string, std::string> Extensions(const Reply& reply) {
  std::map<std::string, std::string> found;
  // The first line is the server's greeting text. Of the others, "AUTH PLAIN LOGIN" is stored as
  // "AUTH" with "PLAIN LOGIN", and "8BITMIME" with an empty text. A repeated keyword keeps its
  // last parameters.
  for (size_t i = 1; i < reply.lines.size(); ++i) {
    std::string_view line = Trim(reply.lines[i]);
    const size_t blank = line.find(' ');
    std::string keyword(line.substr(0, blank));
    std::transform(keyword.begin(), keyword.end(), keyword.begin(), ::toupper);
    found[keyword] = blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1));
  }
  return found;
}

Result<std::map<std::string, std::string>> Hello(Connection& connection) {
  Result<Reply> ehlo = connection.Command("EHLO localhost", {250});
  if (ehlo.ok()) return Extensions(*ehlo);
  // A server that refuses EHLO gets the older HELO. The empty map then makes Send treat STARTTLS,
  // AUTH and the MAIL parameters as not offered.
  TRY(connection.Command("HELO localhost", {250}));
  return std::map<std::string, std::string>{};
}

}  // namespace

Status SMTP::Send(const Context& ctx, const Config& config, const Message& message) const {
  if (!config.Configured()) return Error("mail is not configured");
  // Rendering and parsing come before the connection, so a bad message fails without touching the
  // network.
  const std::string rendered = TRY(message.Bytes());
  const std::string sender = TRY(ParseAddress(message.From)).Mailbox;
  const std::string recipient = TRY(ParseAddress(message.To)).Mailbox;

  const Context limited = ctx.WithTimeout(Timeout > Duration::zero() ? Timeout : kDefaultTimeout);
  TRY(limited.Check());
  // Used for error texts alone. An IPv6 address is bracketed to set it apart from the port: "::1"
  // and 25 give "[::1]:25".
  const std::string server = config.Host.find(':') == std::string::npos
                                 ? fmt::format("{}:{}", config.Host, config.Port)
                                 : fmt::format("[{}]:{}", config.Host, config.Port);
  const bool implicit = config.Security == "tls";
  // The comparison is exact, so "TLS" in capitals is refused.
  if (!implicit && config.Security != "starttls" && config.Security != "none") {
    return Errorf("unknown connection security {}", Quote(config.Security));
  }

  // The dereference relies on WithTimeout having given the context a deadline.
  Connection connection(limited, *limited.deadline());
  TRY(connection.Connect(config.Host, config.Port).Wrap("connecting to {}", server));
  // With implicit TLS even the greeting is encrypted, so the handshake has to come before the
  // first read.
  if (implicit) TRY(connection.StartTLS(config.Host, RootCAs).Wrap("connecting to {}", server));
  TRY(connection.Expect({220}).Wrap("greeting from {}", server));

  std::map<std::string, std::string> extensions =
      TRY(Hello(connection).Wrap("greeting from {}", server));
  if (config.Security == "starttls") {
    if (!extensions.contains("STARTTLS")) {
      return Errorf("{} does not offer STARTTLS; choose implicit TLS or no encryption", server);
    }
    TRY(connection.Command("STARTTLS", {220}).Wrap("STARTTLS with {}", server));
    TRY(connection.StartTLS(config.Host, RootCAs).Wrap("STARTTLS with {}", server));
    // Replaces what was offered in plain text. A server may list other extensions once encrypted,
    // for example AUTH only then.
    extensions = TRY(Hello(connection).Wrap("STARTTLS with {}", server));
  }

  if (!config.Username.empty()) {
    if (!extensions.contains("AUTH")) {
      return Errorf("{} does not offer authentication, but a user name is set", server);
    }
    // The password goes out unencrypted only to a host written as one of the loopback names in
    // IsLocalHost.
    if (!connection.tls() && !IsLocalHost(config.Host)) {
      return Errorf("authenticating to {}: unencrypted connection", server);
    }
    std::string credentials;
    // PLAIN joins an empty identity, the user and the password with NUL bytes: "a" and "b" give
    // NUL a NUL b. push_back is needed because appending the literal "\0" would add nothing.
    credentials.push_back('\0');
    credentials += config.Username;
    credentials.push_back('\0');
    credentials += config.Password;
    std::string line = "AUTH PLAIN " + Base64(credentials);
    Wipe(credentials);
    Result<Reply> accepted = connection.Command(line, {235});
    // Comes before TRY, which may return, so a refused login clears the line as well.
    Wipe(line);
    TRY(std::move(accepted).Wrap("authenticating to {}", server));
  }

  std::string mail_from = "MAIL FROM:<" + sender + ">";
  // Parameters are added only if offered, since a server may reject ones it does not know.
  if (extensions.contains("8BITMIME")) mail_from += " BODY=8BITMIME";
  if (extensions.contains("SMTPUTF8")) mail_from += " SMTPUTF8";
  TRY(connection.Command(mail_from, {250}).Wrap("MAIL FROM"));
  // 251 also means accepted: the server will forward to a user who is not local.
  TRY(connection.Command("RCPT TO:<" + recipient + ">", {250, 251}).Wrap("RCPT TO"));
  TRY(connection.Command("DATA", {354}).Wrap("DATA"));
  TRY(connection.Write(DotStuffed(rendered)).Wrap("sending the message"));
  TRY(connection.Expect({250}).Wrap("sending the message"));
  // The server has accepted the message by now, so an error from here does not mean that it was
  // not delivered. Repeating the call could deliver it twice.
  TRY(connection.Command("QUIT", {221}).Wrap("QUIT"));
  return {};
}

}  // namespace tormel::mail
