#include "cmd/tormel-authd/host_tools.h"

#include <cstring>

#include "cmd/tormel-authd/refusal.h"
#include "pkg/base/defer.h"
#include "pkg/base/process.h"
#include "pkg/base/text.h"

namespace tormel::authd {
namespace {

constexpr char kAccountComment[] = "TORMEL account";
constexpr int kUserAddNameInUse = 9;

// A tool that outlasts `limit` is killed, and the error is an ErrDeadlineExceeded.
Result<CommandOutput> Execute(std::vector<std::string> argv, Duration limit,
                              std::string_view input = {}) {
  const std::string tool = argv.front();
  Command command{.argv = std::move(argv),
                  .env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}};
  return RunCommand(Context().WithTimeout(limit), std::move(command), input, OutputStreams::kMerged)
      .Wrap("running {}", tool);
}

// A refusal carries the tool's ExitStatus.
Status RunHostTool(const std::vector<std::string>& argv, Duration limit) {
  Result<CommandOutput> finished = Execute(argv, limit);
  if (finished.Is(ErrDeadlineExceeded)) return Errorf("{} did not finish", argv.front());
  const CommandOutput output = TRY(std::move(finished));
  if (output.status.success()) return {};
  const std::string_view words = Trim(output.out);
  return WithReason(Error::WithDetail("refused", output.status, {ErrHostRefused}),
                    words.empty() ? "the host refused it" : std::string(words));
}

// The host's administrator may have made an account of the same name since we looked. useradd says
// so if it gets far enough to notice; if not, the comment tells that account from ours.
bool LeftAccountBehind(const Error& useradd_failure, const Result<rootsock::Account>& account) {
  const ExitStatus* status = useradd_failure.As<ExitStatus>();
  if (status && status->code == kUserAddNameInUse) return false;
  return account.ok() && account->comment == kAccountComment;
}

}  // namespace

Status PasswordTool::Set(const std::string& user, const std::string& password) const {
  std::string input;
  // Reserved whole, so that no outgrown buffer is freed with the password in it.
  input.reserve(user.size() + password.size() + 2);
  Defer wipe([&] { explicit_bzero(input.data(), input.size()); });
  input.append(user).append(":").append(password).append("\n");

  Result<CommandOutput> finished = Execute({Path}, TimeLimit, input);
  if (finished.Is(ErrDeadlineExceeded)) return WithReason(ErrPasswordRefused, RefusalReason(""));
  const CommandOutput output = TRY(std::move(finished));
  if (output.status.success()) return {};
  return WithReason(ErrPasswordRefused, RefusalReason(output.out));
}

std::string RefusalReason(std::string_view output) {
  constexpr std::string_view kRefused = "the host refused the password";
  constexpr std::string_view kToolPrefix = "chpasswd: ";
  constexpr size_t kMaxLength = 200;
  for (std::string_view line : Split(output, '\n')) {
    line = Trim(line);
    // A line that ends in "error:" only announces the next one.
    if (line.empty() || line.ends_with("error:")) continue;
    if (line.starts_with(kToolPrefix)) line.remove_prefix(kToolPrefix.size());
    std::string words(line);
    std::erase_if(words, [](char c) { return HasControlCharacter({&c, 1}); });
    return fmt::format("{}: {}", kRefused, words.substr(0, kMaxLength));
  }
  return std::string(kRefused);
}

Status UserAdmin::Create(const std::string& user, bool shell, const AccountLookup& lookup) const {
  const Status added =
      Run(UserAdd, {"--comment", kAccountComment, shell ? "--create-home" : "--no-create-home",
                    "--shell", shell ? Shell : Nologin, user});
  if (added.ok()) return {};
  const Error& failure = added.error();
  if (!LeftAccountBehind(failure, lookup(user)) || !Run(UserDel, {user}).ok()) return failure;
  return WithReason(failure, ReasonOf(failure) + " (the half-created account was removed)");
}

Status UserAdmin::Run(const std::string& tool, std::vector<std::string> arguments) const {
  if (tool.empty()) return Error("this host has no tool to manage accounts with");
  arguments.insert(arguments.begin(), tool);
  return RunHostTool(arguments, TimeLimit);
}

Status HostPower::Run(const std::string& action) const {
  if (Systemctl.empty()) return Error("this host has no tool to stop it with");
  return RunHostTool({Systemctl, action}, TimeLimit);
}

}  // namespace tormel::authd
