// What the runner throws for input it cannot take: a message, a configuration, a file.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::run {

// `line` is 1-based; 0 when the fault has no line of its own.
struct InputError : std::runtime_error {
  InputError(const std::string &what, long where = 0) : std::runtime_error(what), line(where) {}
  long line;
};

}  // namespace ostrel::run
