// Holding SIGINT and SIGTERM off the work, and taking them between messages.
#include "tools/stop_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace ostrel::run {

namespace {

std::atomic<int> stopRequested{0};
std::atomic<bool> held{false};
// The signals whose handler is this one; set before any other thread exists.
bool handled[2] = {false, false};  // SIGINT, SIGTERM
// /dev/null, opened before any signal can come: the handler puts it in place of standard
// input, since a read that has not yet begun would otherwise wait for input after all.
int nullInput = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the handler stores into it");

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Only what a signal handler may do: an atomic store and dup2(2).
void onStopSignal(int signal) {
  const int saved = errno;
  int none = 0;
  stopRequested.compare_exchange_strong(none, signal);
  if (nullInput >= 0) (void)dup2(nullInput, STDIN_FILENO);
  errno = saved;
}

}  // namespace

void holdStopSignals() {
  nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read of standard input that the signal interrupts ends.
  action.sa_flags = 0;
  for (const int signal : {SIGINT, SIGTERM}) {
    // A signal that the caller ignores stays ignored, as a shell asks of a job it starts in
    // the background.
    struct sigaction inherited {};
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    handled[signal == SIGINT ? 0 : 1] = sigaction(signal, &action, nullptr) == 0;
  }
  held = true;
}

int stopSignal() { return stopRequested.load(); }

int takePendingStopSignal() {
  if (const int signal = stopSignal(); signal != 0) return signal;
  if (!held) return 0;
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (const int signal : {SIGINT, SIGTERM}) {
    // One that is ignored is held pending all the same, and means nothing.
    if (handled[signal == SIGINT ? 0 : 1] && sigismember(&pending, signal) == 1) {
      int none = 0;
      stopRequested.compare_exchange_strong(none, signal);
      return stopSignal();
    }
  }
  return 0;
}

const char *stopSignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

ReadingWindow::ReadingWindow() {
  if (!held) return;
  const sigset_t signals = stopSignals();
  opened_ = pthread_sigmask(SIG_UNBLOCK, &signals, nullptr) == 0;
}

ReadingWindow::~ReadingWindow() {
  if (!opened_) return;
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace ostrel::run
