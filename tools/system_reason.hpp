// The system's reason for a call that failed, as errno left it, for the errors that name a file.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace ostrel::run {

// `what`, then ": " and the system's words for `error` ("No such file or directory"); `what`
// alone when the failing call set no error number.
inline std::string withSystemReason(const std::string &what, int error = errno) {
  if (error == 0) return what;
  return what + ": " + std::error_code(error, std::generic_category()).message();
}

}  // namespace ostrel::run
