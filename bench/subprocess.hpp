// Child processes of the suite: one run to its end, or a peer spoken to line by line.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::bench {

// Extra NAME=value pairs on top of this process's environment.
using Environment = std::vector<std::string>;

struct Finished {
  int exitCode = -1;   // -1 when the child did not exit normally
  std::string output;  // what it wrote to its standard output
};

// Runs `argv` to its end; its standard error goes to `errorFile`, or stays ours when empty.
Finished runToEnd(const std::vector<std::string> &argv, const Environment &environment,
                  const std::filesystem::path &errorFile = {});

// A child that answers one line on its standard output for every line it is sent.
class LineProcess {
 public:
  LineProcess(const std::vector<std::string> &argv, const Environment &environment);
  LineProcess(const LineProcess &) = delete;
  LineProcess &operator=(const LineProcess &) = delete;
  // Closes the child's input, which tells it to finish, and waits for it.
  ~LineProcess();

  // Sends `line` and gives the child's answer without its newline. Throws when the child
  // ended instead of answering.
  std::string exchange(const std::string &line);

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

}  // namespace ostrel::bench
