// Checked writes to a descriptor, and whole files by a temporary name and a rename.
#include "tools/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ostrel::run {

namespace {

std::string reason(int error) { return std::strerror(error); }

std::string writeAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return reason(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::string OutputFile::write(std::string_view text) const {
  if (descriptor_ < 0) return reason(EBADF);
  return writeAll(descriptor_, text);
}

std::string OutputFile::close() {
  if (descriptor_ < 0) return {};
  const int descriptor = descriptor_;
  descriptor_ = -1;
  // After a failed close(2) the descriptor is gone all the same: it is not retried.
  return ::close(descriptor) == 0 || errno == EINTR ? std::string() : reason(errno);
}

WholeFile::WholeFile(std::filesystem::path file) : file_(std::move(file)) {
  static std::atomic<unsigned long> serial{0};
  // A dot name, so that a folder of messages read later does not take it for one.
  temporary_ = file_.parent_path() / ("." + file_.filename().string() + ".part-" +
                                      std::to_string(getpid()) + "-" + std::to_string(serial++));
  const int descriptor = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    openFailure_ = reason(errno);
    temporary_.clear();
    return;
  }
  output_ = OutputFile(descriptor);
}

WholeFile::~WholeFile() {
  (void)output_.close();
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

std::string WholeFile::commit() {
  if (!openFailure_.empty()) return openFailure_;
  std::string failure = output_.close();
  if (failure.empty() && std::rename(temporary_.c_str(), file_.c_str()) != 0)
    failure = reason(errno);
  committed_ = failure.empty();
  return failure;
}

std::string writeWholeFile(const std::filesystem::path &file, std::string_view text) {
  WholeFile whole(file);
  if (!whole.openFailure().empty()) return whole.openFailure();
  if (std::string failure = whole.output().write(text); !failure.empty()) return failure;
  return whole.commit();
}

}  // namespace ostrel::run
