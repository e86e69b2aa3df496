// Child processes through posix_spawn, with pipes for their standard input and output.
#include "bench/subprocess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

// Starts children with posix_spawn and talks to them through pipes. Both runToEnd and the
// LineProcess constructor go through spawn, then close the child's pipe ends here, so that the end
// of a child shows up as end of file. runToEnd collects output up to that point and only then
// reaps the child with waitFor. A LineProcess keeps its two ends open for exchange until the
// destructor closes them and waits.
extern char **environ;

namespace ostrel::bench {
namespace {

// Takes errno as it stands, so it has to be called straight after the call that failed.
std::system_error systemError(const std::string &what) {
  return {errno, std::generic_category(), what};
}

// A pipe whose ends are not inherited by later children.
void makePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) throw systemError("pipe");
}

std::vector<std::string> mergedEnvironment(const Environment &extra) {
  std::vector<std::string> merged;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The name keeps its '=', so an added "PATH=/x" replaces "PATH=/bin" but leaves "PATHEXT=1" in
    // place.
    const auto name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const auto &added : extra) replaced = replaced || added.starts_with(name);
    if (!replaced) merged.emplace_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The result points into `texts`, which must stay alive and unchanged while the pointers are in
// use. The closing null marks the end of the list for the spawned program.
std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> result;
  for (auto &text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Spawns with `in` and `out` as the child's standard input and output (-1: keep ours) and
// `errorFile` as its standard error when given.
pid_t spawn(std::vector<std::string> argv, const Environment &environment, int in, int out,
            const std::filesystem::path &errorFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate made by dup2 loses the close-on-exec flag, so the child keeps its standard
  // streams while the original pipe ends vanish at exec.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (!errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  auto variables = mergedEnvironment(environment);
  auto argumentPointers = pointers(argv);
  auto environmentPointers = pointers(variables);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, hence the explicit `failed`
  // below. `argv` needs at least the program name, which is looked up in PATH when it has no
  // slash.
  const int failed = posix_spawnp(&pid, argv.front().c_str(), &actions, nullptr,
                                  argumentPointers.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    throw std::system_error(failed, std::generic_category(), "cannot start " + argv.front());
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw systemError("waitpid");
  }
  // A child killed by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Finished runToEnd(const std::vector<std::string> &argv, const Environment &environment,
                  const std::filesystem::path &errorFile) {
  int output[2];
  makePipe(output);
  pid_t pid = -1;
  try {
    pid = spawn(argv, environment, -1, output[1], errorFile);
  } catch (...) {
    close(output[0]);
    close(output[1]);
    throw;
  }
  // While this process held a write end itself, the read loop below would never reach end of file.
  close(output[1]);
  Finished finished;
  char buffer[4096];
  // Reads to the end before waiting: a child with more output than the pipe holds would block in
  // its write, and waiting first would then never return.
  for (;;) {
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got > 0) {
      finished.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(output[0]);
  finished.exitCode = waitFor(pid);
  return finished;
}

LineProcess::LineProcess(const std::vector<std::string> &argv, const Environment &environment) {
  int input[2];
  int output[2];
  makePipe(input);
  try {
    makePipe(output);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the pipe ends have to be closed
    // by hand here and below.
    close(input[0]);
    close(input[1]);
    throw;
  }
  try {
    pid_ = spawn(argv, environment, input[0], output[1], {});
  } catch (...) {
    for (int end : {input[0], input[1], output[0], output[1]}) close(end);
    throw;
  }
  close(input[0]);
  close(output[1]);
  toChild_ = input[1];
  fromChild_ = output[0];
}

LineProcess::~LineProcess() {
  // Must come before the wait: a child reading its input ends only once it sees end of file there.
  close(toChild_);
  close(fromChild_);
  try {
    waitFor(pid_);
  } catch (...) {
    // Nothing to do about a child that cannot be waited for while the suite unwinds.
  }
}

std::string LineProcess::exchange(const std::string &line) {
  const std::string sent = line + "\n";
  std::size_t written = 0;
  while (written < sent.size()) {
    const ssize_t put = write(toChild_, sent.data() + written, sent.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw systemError("the peer stopped reading");
    // A write may take only part of the line; the loop goes on from the first byte not yet sent.
    written += static_cast<std::size_t>(put);
  }
  for (;;) {
    // Looks at what is left over before reading, since one read can bring more than a line: with
    // "ab\ncd" pending, this call returns "ab" and "cd" stays for the next one.
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string answer = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return answer;
    }
    char buffer[512];
    const ssize_t got = read(fromChild_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the peer ended without answering");
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace ostrel::bench
