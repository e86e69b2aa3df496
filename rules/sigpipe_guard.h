// Holds SIGPIPE off the calling thread while libldap writes to a directory that may be gone.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace ostrel {

// libldap writes with plain write(2), so a peer that reset the connection can raise
// SIGPIPE, whose default action ends the broker and every flow in it. The module may not
// change a process-wide setting, so the signal is blocked in this thread only, for as long
// as the guard lives; the write then fails with EPIPE, which libldap reports as a failure.
// On the way out a SIGPIPE that arrived meanwhile is taken, unless one was already pending
// for the thread before (that one is the broker's and stays), and the mask is restored.
struct SigpipeGuard {
  sigset_t previousMask;
  bool blocked;
  bool wasPending;

  SigpipeGuard() noexcept : previousMask(), blocked(false), wasPending(false) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE) == 1;
    blocked = pthread_sigmask(SIG_BLOCK, &pipe, &previousMask) == 0;
  }

  ~SigpipeGuard() noexcept {
    if (!blocked) return;
    if (!wasPending) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec noWait = {0, 0};
      // Standard signals do not queue: there is at most one to take.
      sigtimedwait(&pipe, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  }

  SigpipeGuard(const SigpipeGuard &) = delete;
  SigpipeGuard &operator=(const SigpipeGuard &) = delete;
};

}  // namespace ostrel
