// Whole files read and written as the tests make and check them: bytes as they are, no
// newline translation.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::testing {

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file with `text`, making the folders above it first.
inline void writeFile(const std::filesystem::path &file, const std::string &text) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace ostrel::testing
