// Starting, watching and stopping the programs of the directory fixture.
#include "testbed/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace ostrel::testbed {

namespace {

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int openOutput(const std::filesystem::path &file) {
  int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  return descriptor;
}

// True once `pid` has ended; a child of ours is reaped on the way.
bool hasEnded(pid_t pid, int *status) {
  pid_t reaped = waitpid(pid, status, WNOHANG);
  if (reaped == pid) return true;
  if (reaped == 0) return false;
  if (errno == EINTR) return false;
  return !processRunning(pid);
}

}  // namespace

pid_t spawnProcess(const std::vector<std::string> &argv, const SpawnOptions &options) {
  // Everything the child needs is prepared here: between fork and exec only async-signal-
  // safe calls are allowed, since other threads may hold locks at the fork.
  std::vector<char *> arguments;
  for (const std::string &argument : argv)
    arguments.push_back(const_cast<char *>(argument.c_str()));
  arguments.push_back(nullptr);

  int input = options.standardInput >= 0 ? fcntl(options.standardInput, F_DUPFD_CLOEXEC, 0)
                                         : open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) throw std::system_error(errno, std::generic_category(), "standard input");
  int output = -1;
  int error = -1;
  try {
    output = openOutput(options.standardOutput);
    // One file for both streams needs one descriptor, or each would write over the other.
    error = options.standardError == options.standardOutput ? fcntl(output, F_DUPFD_CLOEXEC, 0)
                                                            : openOutput(options.standardError);
    if (error < 0) throw std::system_error(errno, std::generic_category(), "dup");
  } catch (...) {
    close(input);
    if (output >= 0) close(output);
    throw;
  }

  const pid_t parent = getpid();
  sigset_t noSignals;
  sigemptyset(&noSignals);
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(error, STDERR_FILENO) < 0) {
      _exit(127);
    }
    close_range(3, ~0U, 0);
    sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    if (options.detached) {
      setsid();
    } else {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have died before the death signal was asked for.
      if (getppid() != parent) _exit(127);
    }
    execv(arguments[0], arguments.data());
    _exit(127);
  }
  int forkError = errno;
  close(input);
  close(output);
  close(error);
  if (pid < 0) throw std::system_error(forkError, std::generic_category(), "fork");
  return pid;
}

int runProcess(const std::vector<std::string> &argv, const SpawnOptions &options) {
  pid_t pid = spawnProcess(argv, options);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decodeStatus(status);
}

std::optional<int> childExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return decodeStatus(status);
}

bool processRunning(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie still answers kill(); its state in /proc tells it apart. The command name in
  // the second field is in parentheses and may itself hold spaces, hence the last ')'.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

void stopProcess(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  int status = 0;
  if (!hasEnded(pid, &status)) {
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!hasEnded(pid, &status)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be refused; the wait is short.
        while (!hasEnded(pid, &status)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

std::string fileTail(const std::filesystem::path &file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() <= limit ? all : all.substr(all.size() - limit);
}

}  // namespace ostrel::testbed
