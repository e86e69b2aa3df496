// ostrel-reference: writes the attribute reference into README.md and ostrel-run.1, or with
// --check says which of them is out of date with the node's table.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/attribute_reference.hpp"

namespace {

using namespace ostrel::run;

// Binary mode keeps the bytes as they are, so main can compare the old and new documents exactly.
// An empty file gives an empty text and counts as read.
bool readWhole(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text = bytes.str();
  return !in.bad();
}

// Writes a sibling file and renames it over the target, so a failed write leaves the old document
// whole.
bool writeWhole(const std::string &path, const std::string &text) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so the test after it also sees an error that appears
    // only then.
    out.close();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

// Status 2, for usage or a file that cannot be processed, returns at once: later files are not
// looked at, and earlier ones stay written.
int main(int argc, char **argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  bool check = false;
  // The flag counts only in first place; anywhere else it is taken for a file name.
  if (!files.empty() && files.front() == "--check") {
    check = true;
    files.erase(files.begin());
  }
  if (files.empty()) {
    std::cerr << "usage: ostrel-reference [--check] FILE.md|FILE.1 ...\n";
    return 2;
  }
  int status = 0;
  for (const std::string &file : files) {
    // The suffix picks the marks and the text together: "ostrel-run.1" gets the manual form,
    // "README.md" the Markdown one.
    const bool manual = file.size() > 2 && file.compare(file.size() - 2, 2, ".1") == 0;
    std::string document;
    if (!readWhole(file, document)) {
      std::perror(file.c_str());
      return 2;
    }
    const std::optional<std::string> updated =
        manual ? withBlock(document, manualMarks(), manualReference())
               : withBlock(document, markdownMarks(), markdownReference());
    if (!updated) {
      std::cerr << file << ": no marked attribute reference\n";
      return 2;
    }
    if (*updated == document) continue;
    if (check) {
      std::cerr << file << ": the attribute reference is out of date; run ./run reference\n";
      // The loop goes on, so one check names each outdated file it reaches.
      status = 1;
    } else if (!writeWhole(file, *updated)) {
      std::perror(file.c_str());
      return 2;
    } else {
      std::cout << file << ": attribute reference written\n";
    }
  }
  return status;
}
