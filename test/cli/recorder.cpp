/*
 * Serves clients from one background thread and keeps what they sent for the test to look at. The
 * constructor opens the port and starts the thread; Serve takes connections one after another, and
 * Handle reads a request, records it and answers as the last Reply or Stream call laid down.
 * Recorded requests and reply settings are shared with the test's thread under mutex_, which is
 * not held while writing to a client. The destructor signals an eventfd that ends both the wait
 * for clients and the pauses of a stream.
 */
#include "test/cli/recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <stdexcept>

#include "pkg/base/text.h"

namespace tormel::cli::test {

// Compares exactly, so the caller gives the name in lower case; of a repeated header the first
// value is returned.
std::optional<std::string> Recorded::Header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

struct Recorder::Connection {
  int fd;
  SSL* ssl = nullptr;

  ~Connection() {
    if (ssl) SSL_free(ssl);
    close(fd);
  }

  ssize_t Read(char* data, size_t size) {
    if (ssl) return SSL_read(ssl, data, static_cast<int>(size));
    return read(fd, data, size);
  }

  // Loops because one call may take only part of the text. On a plain socket MSG_NOSIGNAL turns a
  // client that has hung up into a false return, not a SIGPIPE that would end the test process.
  bool Write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ssl ? SSL_write(ssl, text.data(), static_cast<int>(text.size()))
                            : send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

Recorder::Recorder(std::optional<Tls> tls) : tls_(std::move(tls)) {
  if (tls_) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, tls_->certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls_->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("the test server's certificate does not load");
    }
    context_ = context;
  }
  listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel pick a free port; getsockname reads the choice back into the same
  // address.
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_.get(), 16) != 0 ||
      getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the test server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  stop_ = UniqueFd(eventfd(0, EFD_CLOEXEC));
  // Started last: Serve uses the listener, the eventfd and the TLS context.
  thread_ = std::thread([this] { Serve(); });
}

Recorder::~Recorder() {
  // The eventfd is never read, so it stays readable and stops a stream's pause as well as the next
  // poll in Serve. The context is freed after the join, when no connection can use it.
  const uint64_t one = 1;
  if (write(stop_.get(), &one, sizeof one) != sizeof one) std::abort();
  thread_.join();
  if (context_) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string Recorder::Url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

void Recorder::Reply(int status, std::string reason, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  status_ = status;
  reason_ = std::move(reason);
  body_ = std::move(body);
  content_type_ = std::move(content_type);
  stream_.reset();
}

void Recorder::Stream(std::vector<Piece> pieces, bool finish) {
  std::lock_guard lock(mutex_);
  stream_ = std::move(pieces);
  finish_ = finish;
}

std::vector<Recorded> Recorder::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Recorder::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Connection connection{fd};
    timeval patience{10, 0};
    // Bounds each wait for a silent client; without it a read could hold the thread, and the
    // destructor's join, for good.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (context_) {
      connection.ssl = SSL_new(static_cast<SSL_CTX*>(context_));
      SSL_set_fd(connection.ssl, fd);
      // A client that refuses the certificate ends here, before any request.
      if (SSL_accept(connection.ssl) != 1) {
        ERR_clear_error();
        continue;
      }
    }
    Handle(connection);
  }
}

void Recorder::Handle(Connection& connection) {
  std::string data;
  char buffer[4096];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = connection.Read(buffer, sizeof buffer);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  Recorded request;
  std::vector<std::string_view> lines = Split(std::string_view(data).substr(0, end), '\n');
  for (std::string_view& line : lines) line = TrimRight(line, "\r");
  std::vector<std::string_view> words = Split(lines[0], ' ');
  if (words.size() != 3) return;
  request.method = words[0];
  request.target = words[1];
  size_t length = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ToLower(lines[i].substr(0, colon));
    std::string value(Trim(lines[i].substr(colon + 1)));
    if (name == "content-length") length = std::stoul(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  // The last read may have brought the start of the body: with a Content-Length of 10 and 4 bytes
  // here, the loop fetches 6 more. A client that stops early is recorded with the shorter body.
  request.body = data.substr(end + 4);
  while (request.body.size() < length) {
    const ssize_t n = connection.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    request.body.append(buffer, static_cast<size_t>(n));
  }

  std::unique_lock lock(mutex_);
  // Recorded before any reply goes out, so a client that has its answer finds its request in
  // Requests().
  requests_.push_back(request);
  if (!stream_) {
    const std::string reply = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n{}", status_, reason_,
        body_.size(), content_type_.empty() ? "" : "Content-Type: " + content_type_ + "\r\n",
        body_);
    lock.unlock();
    connection.Write(reply);
    return;
  }
  const std::vector<Piece> pieces = *stream_;
  const bool finish = finish_;
  lock.unlock();
  if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n")) {
    return;
  }
  for (const Piece& piece : pieces) {
    pollfd stop{stop_.get(), POLLIN, 0};
    if (poll(&stop, 1, static_cast<int>(piece.after / 1ms)) > 0) return;
    // The size goes out in hex, 26 bytes as 1a. An empty piece is only a pause: written as a
    // chunk, its size of 0 would end the stream.
    if (!piece.text.empty() &&
        !connection.Write(fmt::format("{:x}\r\n{}\r\n", piece.text.size(), piece.text))) {
      return;
    }
  }
  if (finish) connection.Write("0\r\n\r\n");
}

}  // namespace tormel::cli::test
