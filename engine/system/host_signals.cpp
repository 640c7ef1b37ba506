/*
 * Receives SIGTERM and SIGINT as data on a descriptor, so that they are handled by a main loop
 * callback, which may do more than a signal handler could.
 */
#include "engine/system/host_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

#include "engine/platform/error.h"
#include "engine/platform/system_request.h"

namespace tormel::engine {
namespace {

UniqueFd divert_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // A signal has to be blocked to be read from a signalfd; otherwise its default action would end
  // the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // An output file may be a pipe whose reader has gone.
  std::signal(SIGPIPE, SIG_IGN);
  UniqueFd signals(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals.valid()) fatal("cannot create the signal descriptor");
  return signals;
}

}  // namespace

HostSignals::HostSignals()
    : signals_(divert_signals()), watch_(signals_.get(), POLLIN, [this](short) { receive(); }) {}

void HostSignals::receive() {
  signalfd_siginfo info{};
  // The descriptor does not block, so a wakeup with nothing to read ends here.
  if (read(signals_.get(), &info, sizeof info) != sizeof info) return;
  error_report(fmt::format("terminating on signal {} from pid {}", info.ssi_signo, info.ssi_pid));
  request_shutdown(ShutdownCause::kHostSignal);
}

}  // namespace tormel::engine
