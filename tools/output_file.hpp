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

// Writes `text` to a temporary file in the folder of `file` and renames it to `file`, so
// that an interrupted run leaves no part of a file under the name. Empty on success, else
// the reason.
std::string writeWholeFile(const std::filesystem::path &file, std::string_view text);

}  // namespace ostrel::run
