/*
 * Serves HTTP/1 over plain or TLS sockets with blocking Beast reads and writes, on the thread that
 * calls ServeConnection. That call registers the socket and runs Impl::Serve, a loop that parses a
 * header, gives the handler a Request whose body is pulled from the stream on demand and a
 * ConnectionWriter, then drains, finishes and goes round again. The registry, the deadlines and
 * the shutdown flags share one mutex with a watcher thread, which wakes blocked reads by shutting
 * sockets down. An upgrade hands the stream to AsyncWebSocket, whose pump thread does the I/O from
 * then on. Shutdown returns once the registry is empty.
 */
#include "internal/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "internal/http/websocket.h"
#include "pkg/base/text.h"

namespace tormel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace bws = boost::beast::websocket;
using Tcp = asio::ip::tcp;
using Clock = Context::Clock;
using boost::system::error_code;

// Carries the OpenSSL context behind the TLSConfig interface. ServeConnection casts back to this
// type without a check, so options.tls has to be an object made by LoadTLS.
class OpenSSLConfig : public TLSConfig {
 public:
  OpenSSLConfig() : context(asio::ssl::context::tls_server) {}
  asio::ssl::context context;
};

std::string PeerOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  // The client may have hung up already; the peer is then an empty string and the connection
  // carries on to fail at its first read.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return AddressText(address);
}

// Formats the time for a Date field, such as "Thu, 01 Jan 1970 00:00:00 GMT". The day and month
// names come from strftime, so they are English as long as the process keeps the C locale.
std::string HttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// Looks for one entry of a comma-separated field value. The entries are lowered but `token` is
// not, so callers must pass it in lower case: "100-Continue" in the value matches "100-continue".
bool HasToken(std::string_view value, std::string_view token) {
  for (std::string_view part : Split(value, ',')) {
    if (ToLower(Trim(part)) == token) return true;
  }
  return false;
}

// Tags a failed read or write with ErrClientGone whatever the cause, so that callers can recognise
// a lost connection by its class.
Error StreamError(std::string_view step, const error_code& error) {
  return Errorf("{}: {}: {}", step, error.message(), ErrClientGone);
}

}  // namespace

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    return fmt::format("[{}]:{}", text, ntohs(in6->sin6_port));
  }
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(&address);
  inet_ntop(AF_INET, &in4->sin_addr, text, sizeof(text));
  return fmt::format("{}:{}", text, ntohs(in4->sin_port));
}

Result<std::shared_ptr<TLSConfig>> LoadTLS(const std::string& cert_file,
                                           const std::string& key_file) {
  auto config = std::make_shared<OpenSSLConfig>();
  error_code error;
  config->context.set_options(asio::ssl::context::default_workarounds |
                              asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                              asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  if (config->context.use_certificate_chain_file(cert_file, error)) {
    return Errorf("reading {}: {}", cert_file, error.message());
  }
  if (config->context.use_private_key_file(key_file, asio::ssl::context::pem, error)) {
    return Errorf("reading {}: {}", key_file, error.message());
  }
  // The certificate and the key must form a pair. Testing it here reports a mix-up with both file
  // names instead of leaving it to show up in handshakes.
  if (SSL_CTX_check_private_key(config->context.native_handle()) != 1) {
    return Errorf("{} is not the key of {}", key_file, cert_file);
  }
  // States the same floor as the option flags above, TLS 1.2; a change to one needs a change to
  // the other.
  SSL_CTX_set_min_proto_version(config->context.native_handle(), TLS1_2_VERSION);
  return std::shared_ptr<TLSConfig>(std::move(config));
}

// What the server knows of a connection; guarded by the server's mutex.
struct Connection {
  // Borrowed: the socket in ServeConnection owns the descriptor and closes it.
  int fd = -1;
  bool busy = false;      // A request is being read or handled.
  bool upgraded = false;  // Taken by a WebSocket.
  // When Watch shuts the socket down; empty while nothing limits the connection.
  std::optional<Clock::time_point> deadline;
  CancelSource* request = nullptr;  // Set while a handler runs.
};

struct Server::Impl {
  explicit Impl(ServerOptions options) : options(std::move(options)) {
    // Started in the body, once the members have been built, because Watch uses the mutex, the
    // condition and the list at once.
    watcher = std::thread([this] { Watch(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      changed.notify_all();
    }
    watcher.join();
  }

  // Enforces deadlines by shutting sockets down, and cancels requests whose client hung up.
  void Watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Deadlines and hang-ups are looked for at this interval, so either can be acted on about 50
      // ms late. A notification just brings the next look forward.
      changed.wait_for(lock, 50ms);
      const Clock::time_point now = Clock::now();
      std::vector<pollfd> watched;
      std::vector<Connection*> owners;
      for (Connection& connection : connections) {
        if (connection.deadline && now >= *connection.deadline) {
          ::shutdown(connection.fd, SHUT_RDWR);
          // Cleared so that the shutdown happens once. The descriptor is not closed here: the
          // connection's own thread may be blocked on it, wakes with an error and closes it
          // itself.
          connection.deadline.reset();
        }
        if (connection.request) {
          watched.push_back({connection.fd, POLLRDHUP, 0});
          owners.push_back(&connection);
        }
      }
      if (watched.empty()) continue;
      // The zero timeout makes this a look without waiting, since the mutex is held throughout.
      // Holding it also keeps the pointers in `owners` valid, as ServeConnection needs it to erase
      // an entry.
      if (poll(watched.data(), watched.size(), 0) <= 0) continue;
      for (size_t i = 0; i < watched.size(); ++i) {
        // POLLRDHUP also reports a client that has closed just its sending side; that counts as
        // gone too.
        if (watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) owners[i]->request->Cancel();
      }
    }
  }

  template <class Stream>
  void Serve(Stream& stream, asio::io_context& io, Connection& connection, bool tls);

  // The time runs from this call. Callers put it around one blocking step and clear it afterwards;
  // a deadline left standing would cut off the handler that runs next.
  void SetDeadline(Connection& connection, std::optional<Duration> timeout) {
    std::lock_guard lock(mutex);
    if (timeout) {
      connection.deadline = Clock::now() + *timeout;
    } else {
      connection.deadline.reset();
    }
  }

  ServerOptions options;
  // Parent of the request contexts made in Serve, so that one Cancel in Shutdown reaches the
  // handlers still running.
  CancelSource root;
  mutable std::mutex mutex;
  // Notified when a connection leaves the registry, for Shutdown, and when the server stops, for
  // Watch.
  std::condition_variable_any changed;
  // A list, because Serve and ConnectionWriter hold references to an entry while other threads add
  // and erase theirs; list elements do not move.
  std::list<Connection> connections;
  bool shutting_down = false;
  bool stopping = false;
  std::thread watcher;
};

namespace {

// A WebSocket whose I/O runs on the connection's own io_context, on a thread of its own, so
// that a reader and a writer on two threads never touch the stream at once.
template <class Stream>
class AsyncWebSocket : public WebSocket {
 public:
  // Keeps references to the stream and the io_context, which live in ServeConnection's frame. A
  // handler must therefore let go of the WebSocket before it returns. The work guard keeps the
  // pump running while no operation is pending.
  AsyncWebSocket(Stream& stream, asio::io_context& io, std::string subprotocol, Logger log)
      : ws_(stream), io_(io), work_(asio::make_work_guard(io)),
        subprotocol_(std::move(subprotocol)), log_(std::move(log)) {}

  ~AsyncWebSocket() override {
    // Without a pump the handshake failed before Start, and there is nothing to wind down.
    if (!pump_.joinable()) return;
    // A handler that returns without closing leaves a peer that is going away; one whose peer
    // has gone already has nothing more to say.
    if (const Status closed = Close(kCloseGoingAway, {}); !closed.ok()) {
      log_.Debug("closing a websocket", "error", closed.error());
    }
    // Makes a pending read or write complete with an error. It is posted because the stream
    // belongs to the pump thread.
    asio::post(io_, [this] {
      error_code ignored;
      auto& socket = beast::get_lowest_layer(ws_);
      ::shutdown(socket.native_handle(), SHUT_RDWR);
      socket.cancel(ignored);
    });
    // With the guard gone, run() returns once the failed operations have been handled. The join
    // must come before the members go, as the handlers use them.
    work_.reset();
    if (pump_.joinable()) pump_.join();
  }

  bws::stream<Stream&>& stream() { return ws_; }

  // Call once, after the synchronous handshake: from here on the stream may be touched on the pump
  // thread alone.
  void Start() {
    io_.restart();
    pump_ = std::thread([this] { io_.run(); });
    asio::post(io_, [this] { StartRead(); });
  }

  const std::string& subprotocol() const override { return subprotocol_; }

  void SetReadLimit(std::optional<size_t> limit) override {
    // Posted to stay on the pump thread. Beast takes 0 as no limit.
    asio::post(io_, [this, limit] { ws_.read_message_max(limit.value_or(0)); });
  }

  Result<WebSocketMessage> Read(const Context& ctx) override {
    std::unique_lock lock(mutex_);
    TRY(ctx.Wait(changed_, lock, [this] { return !incoming_.empty() || ended_; }));
    // Messages that arrived before the end are handed out first; after that, further calls return
    // the same error.
    if (incoming_.empty()) return *ended_;
    WebSocketMessage message = std::move(incoming_.front());
    incoming_.pop_front();
    // Reading stopped when the queue was full, so the reader that makes room has to start it
    // again.
    if (paused_) {
      paused_ = false;
      asio::post(io_, [this] { StartRead(); });
    }
    return message;
  }

  Status Write(const Context& ctx, bool binary, std::string_view data) override {
    auto op = std::make_shared<Op>();
    op->binary = binary;
    op->data = std::string(data);
    return Enqueue(ctx, std::move(op));
  }

  Status Close(int code, std::string_view reason) override {
    auto op = std::make_shared<Op>();
    op->close = true;
    op->code = code;
    op->data = std::string(reason);
    {
      std::lock_guard lock(mutex_);
      // A repeated Close, including the one from the destructor, succeeds at once without waiting
      // for the first to complete.
      if (close_queued_) return {};
      close_queued_ = true;
    }
    return Enqueue(Context().WithTimeout(10s), std::move(op));
  }

 private:
  // One queued write or close. It is shared between the waiting caller and the pump, because a
  // caller whose context ends leaves while the pump may still be sending from `data`.
  struct Op {
    bool close = false;
    bool binary = true;
    int code = 0;
    std::string data;
    bool done = false;
    Status result;
  };

  // Queues the operation and waits until the pump has completed it. If the context ends first the
  // caller gets that error, but the operation stays queued and may still be sent.
  Status Enqueue(const Context& ctx, std::shared_ptr<Op> op) {
    std::unique_lock lock(mutex_);
    // A close is let through even when reading has ended, so that the peer's close or a failed
    // read does not block our own.
    if (closed_ && !op->close) return Errorf("{}: sending after close", ErrWebSocketClosed);
    if (ended_ && !op->close) return *ended_;
    writes_.push_back(op);
    asio::post(io_, [this] { PumpWrites(); });
    TRY(ctx.Wait(changed_, lock, [&] { return op->done; }));
    return op->result;
  }

  // On the pump thread from here on.
  void StartRead() {
    // At most one read is outstanding: the next is posted from this handler or, after a pause,
    // from Read.
    ws_.async_read(buffer_, [this](const error_code& error, size_t) {
      std::lock_guard lock(mutex_);
      if (error) {
        ended_ = Ended(error);
      } else {
        incoming_.push_back(
            WebSocketMessage{ws_.got_binary(), beast::buffers_to_string(buffer_.data())});
        buffer_.consume(buffer_.size());
        // Bounds what a slow reader can pile up. The eighth waiting message sets paused_ and no
        // read is started; Read then takes one, leaving seven, and resumes.
        if (incoming_.size() < 8) {
          asio::post(io_, [this] { StartRead(); });
        } else {
          paused_ = true;
        }
      }
      changed_.notify_all();
    });
  }

  // Turns the stream's error into the one readers see, with the close code as its detail. The code
  // is the peer's if it sent a close, or kCloseTooBig if its message broke our limit.
  Error Ended(const error_code& error) {
    WebSocketClose close;
    if (error == bws::error::closed) {
      close.code = ws_.reason().code;
      close.reason = std::string(ws_.reason().reason.c_str());
    } else if (error == bws::error::message_too_big) {
      close.code = kCloseTooBig;
    }
    return Error::WithDetail(
        fmt::format("{}: {} (code {})", ErrWebSocketClosed, error.message(), close.code), close,
        {Error(ErrWebSocketClosed)});
  }

  void PumpWrites() {
    std::unique_lock lock(mutex_);
    // Beast allows one write at a time. A call that finds one running can return, because `finish`
    // posts PumpWrites again.
    if (writing_ || writes_.empty()) return;
    std::shared_ptr<Op> op = writes_.front();
    writing_ = true;
    // Released before the operation starts, as `finish` takes the same mutex.
    lock.unlock();
    auto finish = [this, op](const error_code& error, size_t = 0) {
      std::lock_guard done(mutex_);
      op->done = true;
      if (error) {
        op->result = Errorf("{}: {}", ErrWebSocketClosed, error.message());
      }
      // Set even if the close failed: nothing more is to be sent either way.
      if (op->close) closed_ = true;
      writes_.pop_front();
      writing_ = false;
      changed_.notify_all();
      asio::post(io_, [this] { PumpWrites(); });
    };
    if (op->close) {
      bws::close_reason reason(static_cast<uint16_t>(op->code));
      reason.reason = op->data;
      ws_.async_close(reason, [finish](const error_code& error) { finish(error); });
    } else {
      ws_.binary(op->binary);
      ws_.async_write(asio::buffer(op->data), finish);
    }
  }

  bws::stream<Stream&> ws_;
  asio::io_context& io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::string subprotocol_;
  Logger log_;
  std::thread pump_;
  beast::flat_buffer buffer_;

  // Guards the fields below it. The stream and buffer_ need no lock, since after Start they are
  // used on the pump thread.
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<WebSocketMessage> incoming_;
  bool paused_ = false;
  std::optional<Error> ended_;
  std::deque<std::shared_ptr<Op>> writes_;
  bool writing_ = false;
  bool close_queued_ = false;
  bool closed_ = false;
};

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// The body of the request being handled, read from the connection as the handler asks.
template <class Stream>
class ConnectionBody : public BodySource {
 public:
  ConnectionBody(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                 std::function<Status()> before_first_read)
      : stream_(stream), buffer_(buffer), parser_(parser),
        before_first_read_(std::move(before_first_read)) {}

  Result<size_t> Read(std::span<char> out) override {
    // Cleared after success, so the step runs once; after a failure it stays and later reads fail
    // the same way.
    if (before_first_read_) {
      TRY(before_first_read_());
      before_first_read_ = nullptr;
    }
    // Loops because a read can take in chunk framing alone and yield no body bytes, and returning
    // 0 would then look like the end of the body.
    while (!parser_.is_done()) {
      parser_.get().body().data = out.data();
      parser_.get().body().size = out.size();
      error_code error;
      bhttp::read_some(stream_, buffer_, parser_, error);
      // Means that `out` has been filled, not that anything failed.
      if (error == bhttp::error::need_buffer) error = {};
      if (error) return StreamError("reading the request body", error);
      const size_t n = out.size() - parser_.get().body().size;
      if (n > 0) return n;
    }
    return size_t{0};
  }

 private:
  Stream& stream_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  std::function<Status()> before_first_read_;
};

// Buffers a small answer to send it with its length; a flush, or a large answer, switches to
// chunked transfer coding.
template <class Stream>
class ConnectionWriter : public ResponseWriter {
 public:
  ConnectionWriter(Stream& stream, asio::io_context& io, Server::Impl& server,
                   Connection& connection, bool head, bool keep_alive)
      : stream_(stream), io_(io), server_(server), connection_(connection), head_(head),
        keep_alive_(keep_alive) {}

  Headers& header() override { return header_; }
  int status() const override { return status_; }
  bool CanFlush() const override { return true; }
  bool keep_alive() const { return keep_alive_ && !broken_; }
  bool upgraded() const { return upgraded_; }

  // Records the status without sending it. It goes out with the header in SendHead, so fields can
  // still change until the first flush or Finish.
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }

  Status Write(std::string_view data) override {
    WriteHeader(200);
    if (broken_) return Errorf("{}: the connection has failed", ErrClientGone);
    // The data is dropped and reported as written, so a handler need not treat HEAD, 204 or 304
    // differently.
    if (head_ || !BodyAllowed()) return {};
    written_ += data.size();
    if (started_) return Send(chunked_ ? Chunk(data) : std::string(data));
    buffered_ += data;
    // For example, writes of 40000 and 30000 bytes: the first is held, the second brings the total
    // to 70000, past 65536, and both leave as one piece.
    if (buffered_.size() >= 64 * 1024) return Flush();
    return {};
  }

  Status Flush() override {
    WriteHeader(200);
    if (broken_) return Errorf("{}: the connection has failed", ErrClientGone);
    if (!started_) {
      std::optional<size_t> declared = DeclaredLength();
      // Chunked coding is for a body whose length is unknown when the header leaves. A
      // Content-Length set by the handler is kept and the bytes go out plain.
      chunked_ = !declared && BodyAllowed() && !head_;
      TRY(SendHead(declared));
    }
    if (buffered_.empty()) return {};
    std::string data = std::exchange(buffered_, {});
    return Send(chunked_ ? Chunk(data) : data);
  }

  // Completes the answer once the handler has returned.
  Status Finish() {
    if (upgraded_ || broken_) return {};
    WriteHeader(200);
    if (!started_) {
      std::optional<size_t> declared = DeclaredLength();
      // The whole answer is still in hand, so its length is known: a handler that wrote just
      // "hello" gets Content-Length: 5. A HEAD answer has dropped its body and gets no computed
      // length.
      if (!declared && !head_ && BodyAllowed()) declared = buffered_.size();
      TRY(SendHead(declared));
      if (!buffered_.empty()) TRY(Send(std::exchange(buffered_, {})));
    } else if (chunked_) {
      // Ends the body with the zero-length chunk, without which the client would go on waiting.
      TRY(Send(Chunk(std::exchange(buffered_, {})) + "0\r\n\r\n"));
    } else if (!buffered_.empty()) {
      TRY(Send(std::exchange(buffered_, {})));
    }
    const std::optional<size_t> declared = DeclaredLength();
    if (!chunked_ && declared && !head_ && BodyAllowed() && *declared != written_) {
      keep_alive_ = false;  // The client cannot tell where this answer ends.
    }
    return {};
  }

  // Sends 100 Continue to a client that waits for it before sending its body.
  Status Continue() {
    // Once the final header has gone out, an interim answer would land in the middle of the body.
    if (started_) return {};
    return Send("HTTP/1.1 100 Continue\r\n\r\n");
  }

  Result<std::unique_ptr<WebSocket>> TakeWebSocket(Request& request, std::string_view subprotocol,
                                                   std::optional<size_t> read_limit) override {
    if (started_ || status_ != 0) {
      return Errorf("{}: the answer has begun", ErrNotUpgradable);
    }
    // The parser has already consumed the header from the stream, so Beast is given the request
    // rebuilt from our copy.
    bhttp::request<bhttp::empty_body> handshake;
    handshake.method_string(request.method());
    handshake.target(request.target());
    handshake.version(11);
    for (const auto& [name, value] : request.headers().fields()) handshake.insert(name, value);
    auto socket = std::make_unique<AsyncWebSocket<Stream>>(stream_, io_, std::string(subprotocol),
                                                           server_.options.log);
    auto& ws = socket->stream();
    ws.read_message_max(read_limit.value_or(0));
    bws::stream_base::timeout timeouts = bws::stream_base::timeout::suggested(beast::role_type::server);
    // An open WebSocket may stay silent as long as it likes. The handshake timeout also covers the
    // closing handshake, so a Close normally ends before its own wait of 10 seconds.
    timeouts.idle_timeout = bws::stream_base::none();
    timeouts.handshake_timeout = 5s;
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    std::string chosen(subprotocol);
    ws.set_option(bws::stream_base::decorator([chosen](bws::response_type& response) {
      response.set(bhttp::field::server, "tormel");
      if (!chosen.empty()) response.set(bhttp::field::sec_websocket_protocol, chosen);
    }));
    // Set before accept, which writes to the stream itself: whatever the outcome, no ordinary
    // answer may follow.
    started_ = true;
    status_ = 101;
    error_code error;
    ws.accept(handshake, error);
    if (error) {
      broken_ = true;
      return Errorf("accepting the websocket: {}", error.message());
    }
    upgraded_ = true;
    {
      std::lock_guard lock(server_.mutex);
      connection_.upgraded = true;
      // Under the mutex, so that Watch is not in the middle of cancelling. The request's context
      // now ends when the server stops, not when the peer hangs up.
      connection_.request = nullptr;  // The WebSocket notices a hang-up itself.
    }
    socket->Start();
    return std::unique_ptr<WebSocket>(std::move(socket));
  }

 private:
  bool BodyAllowed() const { return !(status_ < 200 || status_ == 204 || status_ == 304); }

  std::optional<size_t> DeclaredLength() const {
    std::string_view declared = header_.Get("Content-Length");
    if (declared.empty()) return std::nullopt;
    return ParseInt<size_t>(declared);
  }

  static std::string Chunk(std::string_view data) {
    // A chunk of length zero would end the body. Otherwise the size is in hexadecimal: 26 bytes
    // are preceded by "1a".
    if (data.empty()) return {};
    return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
  }

  Status SendHead(std::optional<size_t> length) {
    started_ = true;
    {
      std::lock_guard lock(server_.mutex);
      // During a shutdown the client is told that the connection will close, so it does not send
      // another request on it.
      if (server_.shutting_down) keep_alive_ = false;
    }
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status_, StatusText(status_));
    // The framing is decided here, and a value left by the handler could contradict it.
    header_.Del("Transfer-Encoding");
    if (!header_.Has("Date")) header_.Set("Date", HttpDate());
    if (chunked_) {
      header_.Del("Content-Length");
      header_.Set("Transfer-Encoding", "chunked");
    } else if (length && BodyAllowed()) {
      header_.Set("Content-Length", std::to_string(*length));
    }
    // An answer known to be empty needs no type. An unset length differs from 0, so chunked
    // answers and HEAD answers without a length get the default.
    if (BodyAllowed() && !header_.Has("Content-Type") && length != size_t{0}) {
      header_.Set("Content-Type", "text/plain; charset=utf-8");
    }
    if (!keep_alive_) header_.Set("Connection", "close");
    for (const auto& [name, value] : header_.fields()) {
      // Such a field is left out whole: a line break inside it would end the line early and begin
      // another field.
      if (HasControlCharacter(name) || HasControlCharacter(value)) continue;
      head += name + ": " + value + "\r\n";
    }
    return Send(head + "\r\n");
  }

  Status Send(std::string_view data) {
    if (data.empty()) return {};
    error_code error;
    asio::write(stream_, asio::buffer(data.data(), data.size()), error);
    if (error) {
      // Stays set. Later writes then fail without touching the stream, Finish does nothing, and
      // keep_alive() turns false.
      broken_ = true;
      return StreamError("writing the response", error);
    }
    return {};
  }

  Stream& stream_;
  asio::io_context& io_;
  Server::Impl& server_;
  Connection& connection_;
  bool head_;
  bool keep_alive_;
  Headers header_;
  int status_ = 0;
  bool started_ = false;
  bool chunked_ = false;
  bool broken_ = false;
  bool upgraded_ = false;
  size_t written_ = 0;
  std::string buffered_;
};

// The last answer on a connection that is about to close.
template <class Stream>
void AnswerAndClose(Stream& stream, int status, std::string_view body, const Logger& log) {
  std::string answer =
      fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
                  "close\r\nContent-Length: {}\r\n\r\n{}",
                  status, StatusText(status), body.size(), body);
  error_code error;
  asio::write(stream, asio::buffer(answer), error);
  if (error) log.Debug("answering a bad request", "status", status, "error", error.message());
}

// After an answer that leaves part of the body unread, the client may still be sending. Closing at
// once would reset the connection, and a reset can destroy the answer before the client has read
// it: so our side ends first, and whatever still comes is dropped until the client closes, or for
// a few seconds at most. The caller closes the socket.
void Linger(int fd) {
  constexpr Duration kLinger = std::chrono::seconds(5);
  if (shutdown(fd, SHUT_WR) != 0) return;
  const Clock::time_point until = Clock::now() + kLinger;
  char dropped[16384];
  for (Clock::time_point now; (now = Clock::now()) < until;) {
    pollfd ready{fd, POLLIN, 0};
    // Rounded up, since a remainder under a millisecond would become 0 and make the loop spin
    // until the time is over.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    const int n = poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const ssize_t got = recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

// Waits until the socket has data or hangs up; false when `timeout` passes first or the server
// shuts the socket down.
bool AwaitNextRequest(int fd, Duration timeout) {
  pollfd ready{fd, POLLIN, 0};
  // A timeout of zero waits without end. Others are rounded up, so 1500 microseconds become 2 ms
  // and a short one does not turn into 0.
  const int millis =
      timeout.count() == 0 ? -1 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
  while (true) {
    const int n = poll(&ready, 1, millis);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!(ready.revents & POLLIN)) return false;
    // A shut-down socket reads as the end of the stream.
    char probe;
    // Peeks so that the byte stays for the parser.
    return recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
}

}  // namespace

// Runs the requests of one connection in turn on the calling thread. The parser, request and
// writer are new for each turn, while `buffer` is kept, as it may already hold the start of the
// next request. Returning ends the connection.
template <class Stream>
void Server::Impl::Serve(Stream& stream, asio::io_context& io, Connection& connection, bool tls) {
  const std::string peer = PeerOf(connection.fd);
  beast::flat_buffer buffer;
  bool first = true;
  while (true) {
    {
      std::lock_guard lock(mutex);
      if (shutting_down && !first) return;
      connection.busy = false;
    }
    // Bytes of a pipelined request may have been read already. They are gone from the socket, so
    // polling for them would wait for nothing.
    if (!first && buffer.size() == 0) {
      bool pending = false;
      if constexpr (!std::is_same_v<Stream, Tcp::socket>) {
        // OpenSSL can hold decrypted bytes that poll() does not see.
        pending = SSL_pending(stream.native_handle()) > 0;
      }
      if (!pending && !AwaitNextRequest(connection.fd, options.idle_timeout)) return;
    }
    {
      std::lock_guard lock(mutex);
      // Shutdown may have begun during the wait. As busy is set under the same lock, either
      // Shutdown sees a busy connection and lets the request run, or this test sees the flag.
      if (shutting_down && !first) return;
      connection.busy = true;
    }
    first = false;

    Parser parser;
    parser.header_limit(static_cast<uint32_t>(options.max_header_bytes));
    // Handlers set their own limits; an unset limit trips a comparison in this Beast version.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // read_header blocks with no timeout of its own; the watcher ends it by shutting the socket
    // down. A client sending its header byte by byte is thus cut off as well.
    SetDeadline(connection, options.header_timeout);
    error_code error;
    bhttp::read_header(stream, buffer, parser, error);
    SetDeadline(connection, std::nullopt);
    // Body bytes that came with the header wait in the buffer until the handler reads them.
    if (error == bhttp::error::need_buffer) error = {};
    if (error == bhttp::error::header_limit) {
      AnswerAndClose(stream, 431, "431 Request Header Fields Too Large\n", options.log);
      return;
    }
    if (error) {
      // A malformed request gets an answer; a client that hung up or was too slow does not.
      const bool malformed =
          error.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
          error != bhttp::error::end_of_stream && error != bhttp::error::partial_message;
      if (malformed) AnswerAndClose(stream, 400, "400 Bad Request\n", options.log);
      return;
    }

    auto& head = parser.get();
    Request request(std::string(head.method_string()), std::string(head.target()));
    for (const auto& field : head) {
      request.headers().Add(std::string(field.name_string()), std::string(field.value()));
    }
    request.SetPeer(peer);
    request.SetTLS(tls);
    // HTTP/1.1 requires the field, HTTP/1.0 does not.
    if (head.version() == 11 && !request.headers().Has("Host")) {
      AnswerAndClose(stream, 400, "400 Bad Request: missing required Host header\n", options.log);
      return;
    }
    const bool head_request = head.method() == bhttp::verb::head;
    ConnectionWriter<Stream> response(stream, io, *this, connection, head_request,
                                      head.keep_alive());
    const bool expects_continue = HasToken(request.headers().Get("Expect"), "100-continue");
    bool answered = false;
    // A request without a body gets no source and counts as consumed from the start.
    if (!parser.is_done()) {
      request.SetBodySource(std::make_unique<ConnectionBody<Stream>>(
          stream, buffer, parser, [&response, &answered, expects_continue]() -> Status {
            if (!expects_continue) return {};
            // The handler answered without the body: a client that waits to be asked for it
            // must not be, and it sends nothing that could be drained.
            if (answered) return Error("the answer came before the body was asked for");
            return response.Continue();
          }));
    }

    CancelSource request_ctx(root.context());
    request.SetContext(request_ctx.context());
    {
      // From here Watch polls the socket and cancels the context when the client hangs up, which
      // is how a handler that neither reads nor writes hears of it.
      std::lock_guard lock(mutex);
      connection.request = &request_ctx;
    }
    try {
      options.handler(response, request);
    } catch (const std::exception& failure) {
      options.log.Error("request handler failed", "path", request.path(), "error", failure.what());
      if (response.status() == 0) {
        response.WriteHeader(500);
        if (!response.Write("500 Internal Server Error\n").ok()) return;
      }
    }
    {
      std::lock_guard lock(mutex);
      connection.request = nullptr;
    }
    // Comes before the drain below, which reads through the same source and must not send 100
    // Continue.
    answered = true;
    if (response.upgraded()) return;
    // An unread body is drained when it is small, so that the connection can be used again.
    bool reusable = response.keep_alive();
    // A wholly unread body of 200 KiB is read and dropped here. One of 1 MiB fails at the limit,
    // stays unconsumed and leads to Linger.
    if (!request.body_consumed()) {
      request.SetBodyLimit(256 * 1024);
      if (!request.ReadWholeBody().ok() || !request.body_consumed()) reusable = false;
    }
    if (!response.Finish().ok()) return;
    if (!request.body_consumed()) return Linger(connection.fd);
    if (!reusable) return;
  }
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The deadline has already come, so connections are cut off without grace, but the call still
// waits until they have left the registry that is about to be destroyed.
Server::~Server() {
  Shutdown(Clock::now());
}

// Blocks until the connection is over. The entry is added under the lock that Shutdown takes, so a
// connection is either refused here or seen there.
void Server::ServeConnection(UniqueFd fd) {
  Impl& impl = *impl_;
  std::list<Connection>::iterator entry;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.shutting_down) return;
    entry = impl.connections.emplace(impl.connections.end());
    entry->fd = fd.get();
  }
  {
    asio::io_context io;
    Tcp::socket socket(io);
    error_code error;
    // Ownership passes from UniqueFd to the bare number and, if assign succeeds, on to the socket.
    const int raw = fd.Release();
    // Asio has to be told the protocol of a descriptor it did not open, so it is read from the
    // local address.
    const bool v6 = [&] {
      sockaddr_storage local{};
      socklen_t length = sizeof(local);
      return getsockname(raw, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
             local.ss_family == AF_INET6;
    }();
    socket.assign(v6 ? Tcp::v6() : Tcp::v4(), raw, error);
    if (!error) {
      const int one = 1;
      // The header and the body can leave in separate small writes, and Nagle's algorithm could
      // hold the second back until the first is acknowledged.
      setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      if (impl.options.tls) {
        auto& config = static_cast<OpenSSLConfig&>(*impl.options.tls);
        // Wraps the socket by reference, so the socket outlives the TLS layer and closes at the
        // end of the outer block.
        asio::ssl::stream<Tcp::socket&> tls(socket, config.context);
        // The handshake gets the same time as a request header; without a deadline, a client that
        // connects and says nothing would hold the thread.
        impl.SetDeadline(*entry, impl.options.header_timeout);
        tls.handshake(asio::ssl::stream_base::server, error);
        impl.SetDeadline(*entry, std::nullopt);
        if (error) {
          impl.options.log.Debug("tls handshake failed", "peer", PeerOf(raw), "error",
                                 error.message());
        } else {
          impl.Serve(tls, io, *entry, true);
        }
      } else {
        impl.Serve(socket, io, *entry, false);
      }
    } else {
      ::close(raw);
    }
    // The registry lets go of the descriptor before it closes, so that the watcher never shuts
    // down a number that has been given to someone else.
    std::lock_guard lock(impl.mutex);
    impl.connections.erase(entry);
    impl.changed.notify_all();
  }
}

// Stops in two stages: connections waiting for a request end at once, while running requests and
// WebSockets have until `deadline`. After that they are cancelled and cut off too.
void Server::Shutdown(Clock::time_point deadline) {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.mutex);
  impl.shutting_down = true;
  for (Connection& connection : impl.connections) {
    if (!connection.busy && !connection.upgraded) ::shutdown(connection.fd, SHUT_RDWR);
  }
  // Waiting releases the mutex, which ServeConnection needs to remove its entry.
  impl.changed.wait_until(lock, deadline, [&] { return impl.connections.empty(); });
  if (impl.connections.empty()) return;
  // Cancelling wakes handlers that wait on their context, and the shutdown below wakes those
  // blocked on the socket.
  impl.root.Cancel();
  for (Connection& connection : impl.connections) ::shutdown(connection.fd, SHUT_RDWR);
  // Has no time limit: a handler that heeds neither signal keeps this call from returning.
  impl.changed.wait(lock, [&] { return impl.connections.empty(); });
}

// Counts upgraded connections too, and those whose handlers are still finishing.
size_t Server::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

}  // namespace tormel::http
