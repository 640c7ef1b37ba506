#include "pkg/base/stop_signals.h"

#include <semaphore.h>
#include <unistd.h>

#include <csignal>

namespace tormel {
namespace {

// Cancelling takes locks, which a handler must not; posting a semaphore is safe there.
sem_t signalled;

void OnSignal(int) { sem_post(&signalled); }

void HandleStopSignals(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGTERM}) sigaction(number, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
  sem_init(&signalled, 0, 0);
  HandleStopSignals(OnSignal);
  watcher_ = std::thread([this] {
    TEMP_FAILURE_RETRY(sem_wait(&signalled));
    stop_.Cancel();
  });
}

StopSignals::~StopSignals() {
  HandleStopSignals(SIG_DFL);
  sem_post(&signalled);
  watcher_.join();
}

}  // namespace tormel
