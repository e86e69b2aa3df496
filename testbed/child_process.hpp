// Programs that the directory fixture runs: started without a shell, stopped by their pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testbed {

struct SpawnOptions {
  std::filesystem::path standardOutput = "/dev/null";  // truncated, then written
  std::filesystem::path standardError = "/dev/null";   // truncated, then written
  // A detached child gets a session of its own and outlives this process. Any other child
  // is killed when the thread that started it ends (PR_SET_PDEATHSIG), even by a crash.
  bool detached = false;
  // A descriptor that the child reads as its standard input (this process keeps its own and
  // closes it); /dev/null when there is none.
  int standardInput = -1;
};

// Starts `argv[0]` (a full path) with `argv`; stdin is /dev/null (or the descriptor given)
// and no other descriptor is inherited. A program that cannot be executed exits with 127. Throws
// std::system_error when the output files cannot be opened or the fork fails.
pid_t spawnProcess(const std::vector<std::string> &argv, const SpawnOptions &options = {});

// Runs a program to its end and gives its exit status (128 + the signal, if one ended it).
int runProcess(const std::vector<std::string> &argv, const SpawnOptions &options = {});

// The exit status of this process's child `pid` once it has ended (it is reaped then).
std::optional<int> childExitStatus(pid_t pid);

// Whether `pid` is a process that has not ended (a zombie counts as ended).
bool processRunning(pid_t pid);

// SIGTERM, up to `grace` for it to end, then SIGKILL. A child of this process is reaped;
// any other process is watched until it is gone.
void stopProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10));

// The text of a file, at most its last `limit` bytes; empty when it cannot be read.
std::string fileTail(const std::filesystem::path &file, std::size_t limit = 4096);

}  // namespace ostrel::testbed
