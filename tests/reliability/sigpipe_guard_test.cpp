// The SIGPIPE guard: a write to a closed peer fails instead of killing the process, the
// thread's mask comes back as it was, and a SIGPIPE that was pending before stays pending.
#include "rules/sigpipe_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {
namespace {

// One end of a connection whose other end is closed: writing to it raises SIGPIPE.
struct DeadPeer {
  int ends[2] = {-1, -1};
  DeadPeer() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    close(ends[1]);
  }
  ~DeadPeer() { close(ends[0]); }
  ssize_t write() const { return ::write(ends[0], "x", 1); }
};

bool pipeIn(const sigset_t &set) { return sigismember(&set, SIGPIPE) == 1; }

sigset_t currentMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

sigset_t pendingSignals() {
  sigset_t pending;
  sigpending(&pending);
  return pending;
}

TEST(SigpipeGuard, WithoutItAWriteToAClosedPeerKillsTheProcess) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    DeadPeer peer;
    peer.write();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

TEST(SigpipeGuard, TheWriteFailsAndNothingIsLeftPending) {
  ASSERT_FALSE(pipeIn(currentMask()));
  DeadPeer peer;
  {
    SigpipeGuard guard;
    errno = 0;
    EXPECT_EQ(peer.write(), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_TRUE(pipeIn(pendingSignals()));
  }
  EXPECT_FALSE(pipeIn(pendingSignals()));
  EXPECT_FALSE(pipeIn(currentMask()));
}

TEST(SigpipeGuard, ASigpipePendingBeforeIsTheCallersAndStays) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &before), 0);
  pthread_kill(pthread_self(), SIGPIPE);
  {
    SigpipeGuard guard;
    DeadPeer peer;
    peer.write();
  }
  EXPECT_TRUE(pipeIn(pendingSignals()));
  EXPECT_TRUE(pipeIn(currentMask())) << "the caller's own mask is restored";
  const timespec noWait = {0, 0};
  EXPECT_EQ(sigtimedwait(&pipe, nullptr, &noWait), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace ostrel
