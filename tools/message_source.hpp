// Where the messages of a run come from: files, folders, JSON lines or standard input.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/host.hpp"
#include "tools/message_limits.hpp"
#include "tools/message_plain_json.hpp"

namespace ostrel::run {

// XML, the exact JSON form, or plain JSON (message_plain_json.hpp).
enum class Format { Xml, Json, Plain };

// Both JSON forms take JSON lines and the *.json and *.jsonl files of a folder.
inline bool isJson(Format format) { return format != Format::Xml; }

// The file name extension of a message file in that format, with its dot.
std::string extensionOf(Format format);

// How a message is read: its format, the bounds on it, and for plain JSON the name of its
// root element and where the node puts its entries.
struct ReadOptions {
  Format format = Format::Xml;
  std::size_t maxBytes = DEFAULT_MAX_MESSAGE_BYTES;
  std::size_t maxElements = DEFAULT_MAX_MESSAGE_ELEMENTS;
  PlainJsonShape plain;
};

// One message to run. A file is read when its turn comes, on the thread that runs it; a line
// of JSON lines and standard input are read by the feed and held as text.
struct MessageSource {
  std::string label;  // names the message in logs and errors: "a.xml", "b.jsonl:3"
  std::string where;  // names its file in errors: the path, or "standard input"
  std::string file;   // its path, read when its turn comes; empty when `text` holds it
  std::string text;
  long firstLine = 1;      // where the message's text begins in its file
  bool oneLine = false;    // a line of JSON lines: every fault lies on `firstLine`
  std::string outputStem;  // base of its output file names, unique within the run
  std::string fault;       // set when the feed could not read it: why
};

// The messages of a run, one at a time: a JSON lines input is read a line at a time as the
// run goes, so that a batch never sits in memory whole.
//
// `inputs` are files, folders (their *.xml, or *.json and *.jsonl, files in name order) and
// "-" for standard input, which is also the input when there is none. With `lines`, and for
// any *.jsonl file, every line that is not blank holds one JSON message. No message is read
// beyond `maxBytes`.
class MessageFeed {
 public:
  MessageFeed(const std::vector<std::string> &inputs, Format format, bool lines,
              std::istream &standardInput, std::size_t maxBytes);
  ~MessageFeed();
  MessageFeed(const MessageFeed &) = delete;
  MessageFeed &operator=(const MessageFeed &) = delete;

  // Inputs that could not be listed, each named.
  const std::vector<std::string> &errors() const { return errors_; }
  // The number of messages, when it is known before they are read (no JSON lines).
  std::optional<std::size_t> total() const { return total_; }
  // Every file named or listed, JSON lines files included.
  std::vector<std::filesystem::path> files() const;
  bool empty() const;  // no input at all

  // The next message, or nothing after the last. One caller at a time.
  std::optional<MessageSource> next();

 private:
  struct Input;
  std::string uniqueStem(const std::string &stem);
  void addFile(const std::filesystem::path &file);
  // `file`, whose name without its extension is `stem`; `jsonl` when that extension is .jsonl.
  void addFile(std::string file, const std::string &stem, bool jsonl);
  void addFolder(const std::filesystem::path &folder);
  std::optional<MessageSource> nextLine(Input &input);

  Format format_;
  bool lines_;
  std::istream &standardInput_;
  std::size_t maxBytes_;
  std::vector<Input> inputs_;
  std::size_t current_ = 0;
  std::vector<std::string> errors_;
  std::optional<std::size_t> total_;
  std::unordered_set<std::string> stems_;
};

// Throws InputError, its line counted within the message's file. A file larger than
// `options.maxBytes` is refused before it is read.
host::Tree readMessage(const MessageSource &source, const ReadOptions &options);

// The whole of `stream`, or an InputError once it holds more than `maxBytes`.
std::string readBounded(std::istream &stream, std::size_t maxBytes);

// "more than 64 MiB (--max-message-bytes)": the words of the size error.
std::string sizeLimitText(std::size_t maxBytes);

}  // namespace ostrel::run
