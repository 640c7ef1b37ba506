#include "internal/runtime/console_tap.h"

#include <unistd.h>

#include "pkg/base/file.h"
#include "pkg/base/thread.h"
#include "pkg/base/unix_socket.h"

namespace tormel::runtime {
namespace {

constexpr size_t kPieceBytes = 4096;
constexpr Duration kDialTimeout = 3s;
// The first attempt is made on the owner's thread, which a wedged engine must not hold up.
constexpr Duration kFirstDialTimeout = 250ms;
constexpr Duration kRetryDelay = 250ms;
constexpr Duration kReconnectDelay = 500ms;

struct LogTail {
  uint64_t offset;
  std::string text;
};

Result<LogTail> ReadTail(const std::string& path, size_t limit) {
  const UniqueFd file = TRY(OpenFile(path, O_RDONLY));
  const off_t size = lseek(file.get(), 0, SEEK_END);
  if (size < 0) return SystemError("seek", path);
  std::string text(std::min<uint64_t>(size, limit), '\0');
  const uint64_t offset = size - text.size();
  const ssize_t count = pread(file.get(), text.data(), text.size(), offset);
  if (count < 0) return SystemError("read", path);
  text.resize(count);
  return LogTail{offset, std::move(text)};
}

}  // namespace

void ConsoleTap::seed(const std::string& log_path, uint64_t run_offset) {
  const Result<LogTail> tail = ReadTail(log_path, kBacklogBytes);
  if (!tail.ok()) return;
  std::string_view this_run = tail->text;
  // A log that ends before the offset was emptied during this run: all of it is this run's.
  if (run_offset > tail->offset && run_offset <= tail->offset + this_run.size()) {
    this_run.remove_prefix(run_offset - tail->offset);
  }
  std::lock_guard lock(mutex_);
  backlog_.Append(tail->text);
  replier_.Observe(this_run);
}

Status ConsoleTap::Start() {
  Connection first = Connect(Context().WithTimeout(kFirstDialTimeout));
  thread_ = TRY(StartThread([this, first = std::move(first)](std::stop_token stop) mutable {
                  run(Context(stop), std::move(first));
                }).Wrap("starting the console tap"));
  return {};
}

void ConsoleTap::Stop() {
  thread_.request_stop();
  // Ends the thread's reading, and frees it if it waits to answer behind a writer that is stuck.
  Disconnect();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  subscribers_.Close();
}

ConsoleTap::Attachment ConsoleTap::Subscribe() {
  std::lock_guard lock(mutex_);
  return {backlog_.Copy(), subscribers_.Subscribe()};
}

Status ConsoleTap::Write(const Context& ctx, std::string_view bytes) {
  std::lock_guard writing(write_mutex_);
  std::unique_lock lock(mutex_);
  const Connection connection = connection_;
  lock.unlock();
  if (!connection) return Error("the console is not connected");
  return WriteAll(ctx, connection->get(), bytes);
}

void ConsoleTap::SetReplies(std::vector<domain::AutoReply> rules) {
  std::lock_guard lock(mutex_);
  replier_.SetRules(std::move(rules));
}

ConsoleTap::Connection ConsoleTap::Connect(const Context& ctx) {
  Result<UniqueFd> dialled = DialUnix(ctx, path_);
  if (!dialled.ok()) return nullptr;
  std::lock_guard lock(mutex_);
  return connection_ = std::make_shared<const UniqueFd>(*std::move(dialled));
}

void ConsoleTap::Disconnect() {
  std::lock_guard lock(mutex_);
  // Wakes the writers that still hold the descriptor.
  if (connection_) shutdown(connection_->get(), SHUT_RDWR);
  connection_.reset();
}

void ConsoleTap::run(const Context& ctx, Connection connection) {
  for (;; connection = Connect(ctx.WithTimeout(kDialTimeout))) {
    const Duration pause = connection ? kReconnectDelay : kRetryDelay;
    if (connection) {
      // Stop may have come while there was nothing to disconnect yet.
      if (ctx.Done()) Disconnect();
      Answer(ctx, "", "console question answered from the record",
             "outstanding console question not answered");
      ReadAll(ctx, *connection);
      Disconnect();
    }
    if (!ctx.Sleep(pause).ok()) return;
  }
}

// Reads to the end of the stream, not of the context: an engine's last words may still be in the
// socket when its tap is stopped.
void ConsoleTap::ReadAll(const Context& ctx, const UniqueFd& connection) {
  char buffer[kPieceBytes];
  while (size_t count = ReadSome(Context(), connection.get(), buffer).value_or(0)) {
    Publish(ctx, std::string(buffer, count));
  }
}

void ConsoleTap::Publish(const Context& ctx, const std::string& piece) {
  Answer(ctx, piece, "console answered", "console reply not typed");
  std::lock_guard lock(mutex_);
  backlog_.Append(piece);
  subscribers_.Publish(piece);
}

void ConsoleTap::Answer(const Context& ctx, std::string_view output, std::string_view typed_message,
                        std::string_view failed_message) {
  std::unique_lock lock(mutex_);
  replier_.Observe(output);
  const std::vector<domain::AutoReply> answers = replier_.TakeAnswers();
  lock.unlock();
  // The log names the question only: a reply may be a password.
  for (const domain::AutoReply& rule : answers) {
    if (const Status typed = Write(ctx, rule.Reply + "\n"); typed.ok()) {
      log_.Info(typed_message, "match", rule.Match);
    } else {
      log_.Warn(failed_message, "match", rule.Match, "error", typed.error());
    }
  }
}

}  // namespace tormel::runtime
