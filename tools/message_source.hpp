// Where the messages of a run come from: files, folders, JSON lines or standard input.
#pragma once

#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace ostrel::run {

enum class Format { Xml, Json };

// The file name extension of a message file in that format, with its dot.
std::string extensionOf(Format format);

// One message to run. A file is read when its turn comes, so that a large folder is not held
// in memory at once; a line of JSON lines and standard input are held as text.
struct MessageSource {
  std::string label;           // names the message in logs and errors: "a.xml", "b.jsonl:3"
  std::string where;           // names its file in errors: the path, or "standard input"
  std::filesystem::path file;  // read when its turn comes; empty when `text` holds it
  std::string text;
  long firstLine = 1;      // where the message's text begins in its file
  bool oneLine = false;    // a line of JSON lines: every fault lies on `firstLine`
  std::string outputStem;  // base of its output file names, unique within the run
};

struct Listing {
  std::vector<MessageSource> messages;
  std::vector<std::string> errors;  // inputs that could not be listed, each named
};

// `inputs` are files, folders (their *.xml, or *.json and *.jsonl, files in name order) and
// "-" for standard input, which is also the input when there is none. With `lines`, and for
// any *.jsonl file, every line that is not blank holds one JSON message.
Listing listMessages(const std::vector<std::string> &inputs, Format format, bool lines,
                     std::istream &standardInput);

// Throws InputError, its line counted within the message's file.
host::Tree readMessage(const MessageSource &source, Format format);

}  // namespace ostrel::run
