// Output that is never lost without a word: checked writes to a descriptor, and files that
// appear whole or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::run {

// A descriptor written without a buffer of its own: each write is whole or reports why not.
class OutputFile {
 public:
  explicit OutputFile(int descriptor) : descriptor_(descriptor) {}

  // Empty on success, else the reason ("No space left on device").
  std::string write(std::string_view text) const;
  // close(2), whose error (a full disk on NFS, say) is the last word on what was written.
  std::string close();

 private:
  int descriptor_;
};

// A file that appears whole under its name or not at all: written under a temporary name in
// its folder, and renamed to its own by commit(), so that an interrupted run leaves no part
// of a file under the name. Unless committed, the temporary file goes with this object.
class WholeFile {
 public:
  explicit WholeFile(std::filesystem::path file);
  WholeFile(const WholeFile &) = delete;
  WholeFile &operator=(const WholeFile &) = delete;
  ~WholeFile();

  // Why the temporary file could not be made; empty when it was.
  const std::string &openFailure() const noexcept { return openFailure_; }
  const OutputFile &output() const noexcept { return output_; }
  // Closes and renames. Empty on success, else the reason.
  std::string commit();

 private:
  std::filesystem::path file_;
  std::filesystem::path temporary_;
  OutputFile output_{-1};
  std::string openFailure_;
  bool committed_ = false;
};

// `text` as a WholeFile. Empty on success, else the reason.
std::string writeWholeFile(const std::filesystem::path &file, std::string_view text);

}  // namespace ostrel::run
