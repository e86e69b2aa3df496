// Listing the messages of a run and reading each one.
#include "tools/message_source.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

#include "tools/input_error.hpp"
#include "tools/message_json.hpp"
#include "tools/message_xml.hpp"

namespace ostrel::run {

namespace {

const char *const STANDARD_INPUT = "standard input";

class Lister {
 public:
  Lister(Format format, bool lines) : format_(format), lines_(lines) {}

  void addFile(const std::filesystem::path &file) {
    if (isLines(file)) {
      std::ifstream stream(file, std::ios::binary);
      if (!stream) {
        listing_.errors.push_back(file.string() + ": cannot read the file");
        return;
      }
      addLines(stream, file.string(), file.stem().string());
      return;
    }
    MessageSource source;
    source.label = source.where = file.string();
    source.file = file;
    source.outputStem = uniqueStem(file.stem().string());
    listing_.messages.push_back(std::move(source));
  }

  void addFolder(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string extension = entry.path().extension().string();
      const bool wanted =
          extension == extensionOf(format_) || (format_ == Format::Json && extension == ".jsonl");
      if (wanted && entry.is_regular_file()) files.push_back(entry.path());
    }
    if (error) {
      listing_.errors.push_back(folder.string() + ": cannot list the folder: " + error.message());
      return;
    }
    std::sort(files.begin(), files.end());
    for (const auto &file : files) addFile(file);
  }

  void addStandardInput(std::istream &stream) {
    if (lines_) {
      addLines(stream, STANDARD_INPUT, "stdin");
      return;
    }
    MessageSource source;
    source.label = source.where = STANDARD_INPUT;
    source.text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    source.outputStem = uniqueStem("stdin");
    listing_.messages.push_back(std::move(source));
  }

  void addMissing(const std::string &input) {
    listing_.errors.push_back(input + ": no such file or folder");
  }

  Listing take() { return std::move(listing_); }

 private:
  bool isLines(const std::filesystem::path &file) const {
    return format_ == Format::Json && (lines_ || file.extension() == ".jsonl");
  }

  void addLines(std::istream &stream, const std::string &where, const std::string &stem) {
    std::string line;
    long number = 0;
    while (std::getline(stream, line)) {
      ++number;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      MessageSource source;
      source.label = where + ":" + std::to_string(number);
      source.where = where;
      source.text = std::move(line);
      source.firstLine = number;
      source.oneLine = true;
      source.outputStem = uniqueStem(stem + "-" + std::to_string(number));
      listing_.messages.push_back(std::move(source));
    }
  }

  // Two inputs of the same name from different folders still get files of their own.
  std::string uniqueStem(const std::string &stem) {
    std::string candidate = stem;
    for (int n = 2; !stems_.insert(candidate).second; ++n)
      candidate = stem + "-" + std::to_string(n);
    return candidate;
  }

  Format format_;
  bool lines_;
  Listing listing_;
  std::set<std::string> stems_;
};

}  // namespace

std::string extensionOf(Format format) { return format == Format::Xml ? ".xml" : ".json"; }

Listing listMessages(const std::vector<std::string> &inputs, Format format, bool lines,
                     std::istream &standardInput) {
  Lister lister(format, lines);
  bool readStandardInput = false;
  for (const std::string &input : inputs) {
    if (input == "-") {
      // Standard input can be read once; naming it twice is one message.
      if (!readStandardInput) lister.addStandardInput(standardInput);
      readStandardInput = true;
      continue;
    }
    std::error_code error;
    const auto status = std::filesystem::status(input, error);
    if (std::filesystem::is_directory(status)) {
      lister.addFolder(input);
    } else if (std::filesystem::exists(status)) {
      lister.addFile(input);
    } else {
      lister.addMissing(input);
    }
  }
  if (inputs.empty()) lister.addStandardInput(standardInput);
  return lister.take();
}

host::Tree readMessage(const MessageSource &source, Format format) {
  std::string text;
  if (!source.file.empty()) {
    std::ifstream stream(source.file, std::ios::binary);
    if (!stream) throw InputError("cannot read the file");
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (stream.bad()) throw InputError("cannot read the file");
  }
  const std::string &document = source.file.empty() ? source.text : text;
  try {
    return format == Format::Xml ? readXmlMessage(document) : readJsonMessage(document);
  } catch (const InputError &error) {
    if (source.oneLine) throw InputError(error.what(), source.firstLine);
    throw InputError(error.what(), error.line > 0 ? error.line + source.firstLine - 1 : 0);
  }
}

}  // namespace ostrel::run
