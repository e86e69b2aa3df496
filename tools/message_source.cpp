// Listing the inputs of a run, feeding their messages one at a time, and reading each one.
#include "tools/message_source.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "tools/input_error.hpp"
#include "tools/message_json.hpp"
#include "tools/message_xml.hpp"
#include "tools/system_reason.hpp"

namespace ostrel::run {

namespace {

// Turns the inputs of a run into a list of Input records, then hands out one MessageSource per
// message, which readMessage parses into a tree. The MessageFeed constructor does all the listing
// and reserves a stem for each input; next() then walks the list, staying on a JSON lines input
// until nextLine finds it exhausted. Whole files travel as paths and are opened in readMessage,
// while lines and standard input travel as text. A failure while feeding is stored in the source's
// `fault` and becomes an InputError when readMessage gets that source, so one bad message does not
// stop the feed.
const char *const STANDARD_INPUT = "standard input";

struct FolderCloser {
  void operator()(DIR *folder) const noexcept { closedir(folder); }
};

// One line of at most `maxBytes` bytes, its end of line dropped; a longer one is read to its
// end and dropped, and `tooLong` says so. False at the end of the stream.
bool readLine(std::istream &stream, std::string &line, std::size_t maxBytes, bool &tooLong) {
  line.clear();
  tooLong = false;
  std::streambuf *buffer = stream.rdbuf();
  bool any = false;
  for (;;) {
    // Kept as an int so that a byte 0xFF stays distinct from the end of the stream.
    const int c = buffer->sbumpc();
    // A last line without an end of line still counts, while "a\n" gives one line and not a
    // second, empty one.
    if (c == std::char_traits<char>::eof()) return any;
    any = true;
    if (c == '\n') return true;
    if (line.size() < maxBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
      // Keeps memory within `maxBytes` however long the line is. Later bytes may fill `line`
      // again, so `tooLong` and not the text tells the caller what happened.
      line.clear();
    }
  }
}

// The same from a file, read in blocks through `pending` (from `at` on): a character at a time
// costs more than parsing the line.
bool readBlockLine(std::istream &stream, std::string &pending, std::size_t &at, std::string &line,
                   std::size_t maxBytes, bool &tooLong) {
  constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 16;
  line.clear();
  tooLong = false;
  bool any = false;
  for (;;) {
    if (at == pending.size()) {
      pending.resize(BLOCK_BYTES);
      const std::streamsize got =
          stream.rdbuf()->sgetn(pending.data(), static_cast<std::streamsize>(BLOCK_BYTES));
      pending.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      at = 0;
      if (got <= 0) return any;
    }
    any = true;
    const char *begin = pending.data() + at;
    const std::size_t left = pending.size() - at;
    const char *end = static_cast<const char *>(std::memchr(begin, '\n', left));
    const std::size_t length = end ? static_cast<std::size_t>(end - begin) : left;
    if (!tooLong && line.size() + length <= maxBytes) {
      line.append(begin, length);
    } else if (!tooLong) {
      tooLong = true;
      line.clear();
    }
    at += length;
    if (end) {
      ++at;
      return true;
    }
  }
}

// The likely mistake behind an error, as advice: another format, or one message a line.
std::string hintFor(const std::string &error, std::string_view document, Format format,
                    bool oneLine) {
  if (format == Format::Xml) {
    const std::size_t first = document.find_first_not_of(" \t\r\n");
    if (error.starts_with("malformed XML") && first != std::string_view::npos &&
        (document[first] == '{' || document[first] == '['))
      return "; for JSON give --format json (or --format plain for plain JSON)";
    return {};
  }
  if (!oneLine && error.find("more text after the end of the JSON value") != std::string::npos)
    return "; for one message a line give --lines";
  if (format == Format::Json && (error.starts_with("message: unknown member") ||
                                 error.starts_with("message: an element needs")))
    return "; for plain JSON, such as {\"Request\": {\"User\": \"jose\"}}, give --format plain";
  return {};
}

struct DescriptorCloser {
  void operator()(const int *descriptor) const noexcept { close(*descriptor); }
};

// A message file whole, by its descriptor: a stream costs more to open than a small message
// costs to read. A regular file larger than `maxBytes` is refused before it is read.
std::string readFile(const std::string &file, std::size_t maxBytes) {
  int descriptor = -1;
  do {
    descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw InputError(withSystemReason("cannot read the file"));
  const std::unique_ptr<const int, DescriptorCloser> closer(&descriptor);
  struct stat status {};
  if (fstat(descriptor, &status) != 0) throw InputError(withSystemReason("cannot read the file"));
  const bool regular = S_ISREG(status.st_mode);
  if (regular && static_cast<std::uintmax_t>(status.st_size) > maxBytes)
    throw InputError(sizeLimitText(maxBytes));
  std::string text;
  // One read more than its size finds the end (or what was added since).
  text.resize(regular ? static_cast<std::size_t>(status.st_size) + 1 : std::size_t{1} << 16);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used > maxBytes) throw InputError(sizeLimitText(maxBytes));
      text.resize(std::min(2 * used, maxBytes + 1));
    }
    const ssize_t got = read(descriptor, text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputError(withSystemReason("cannot read the file"));
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > maxBytes) throw InputError(sizeLimitText(maxBytes));
  text.resize(used);
  return text;
}

}  // namespace

struct MessageFeed::Input {
  enum class Kind { File, LinesFile, StandardInput, StandardInputLines };
  Kind kind;
  // As it was given, or its folder's and its own name joined: a path is parsed into its
  // components when it is made, which costs more than reading a small message.
  std::string file;
  std::string stem;  // unique within the run
  std::unique_ptr<std::ifstream> stream;
  std::string pending;  // of a JSON lines file: read, from pendingAt on not yet taken
  std::size_t pendingAt = 0;
  // The number of the last line read, blank ones included.
  long line = 0;
  // Tells a lines file not yet tried from one that failed or ended, as `stream` is null in all
  // three cases.
  bool opened = false;
};

std::string extensionOf(Format format) { return isJson(format) ? ".json" : ".xml"; }

std::string elementLimitText(std::size_t maxElements) {
  return "the message holds more than " + std::to_string(maxElements) +
         " elements (--max-message-elements)";
}

std::string sizeLimitText(std::size_t maxBytes) {
  return "the message holds more than " + std::to_string(maxBytes) + " bytes (--max-message-bytes)";
}

std::string readBounded(std::istream &stream, std::size_t maxBytes) {
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    const std::streamsize got = stream.rdbuf()->sgetn(chunk, sizeof chunk);
    if (got <= 0) break;
    // Tested before appending, so `text` stays within the limit, and exactly `maxBytes` bytes
    // pass. With a limit of 100000, a first chunk of 65536 is kept and a second full one, making
    // 131072, throws.
    if (text.size() + static_cast<std::size_t>(got) > maxBytes)
      throw InputError(sizeLimitText(maxBytes));
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

MessageFeed::MessageFeed(const std::vector<std::string> &inputs, Format format, bool lines,
                         std::istream &standardInput, std::size_t maxBytes)
    : format_(format), lines_(lines), standardInput_(standardInput), maxBytes_(maxBytes) {
  bool standardInputNamed = false;
  auto addStandardInput = [&] {
    // Standard input can be read once; naming it twice is one input.
    if (standardInputNamed) return;
    standardInputNamed = true;
    inputs_.push_back(Input{lines_ ? Input::Kind::StandardInputLines : Input::Kind::StandardInput,
                            {},
                            uniqueStem("stdin"),
                            nullptr,
                            {},
                            0,
                            0,
                            false});
  };
  for (const std::string &input : inputs) {
    if (input == "-") {
      addStandardInput();
      continue;
    }
    std::error_code error;
    const auto status = std::filesystem::status(input, error);
    if (std::filesystem::is_directory(status)) {
      addFolder(input);
    } else if (std::filesystem::exists(status)) {
      addFile(input);
    } else {
      errors_.push_back(input + ": no such file or folder");
    }
  }
  if (inputs.empty()) addStandardInput();
  const bool counted = std::none_of(inputs_.begin(), inputs_.end(), [](const Input &input) {
    return input.kind == Input::Kind::LinesFile || input.kind == Input::Kind::StandardInputLines;
  });
  if (counted) total_ = inputs_.size();
}

MessageFeed::~MessageFeed() = default;

bool MessageFeed::empty() const { return inputs_.empty(); }

void MessageFeed::addFile(const std::filesystem::path &file) {
  addFile(file.native(), file.stem().string(), file.extension() == ".jsonl");
}

void MessageFeed::addFile(std::string file, const std::string &stem, bool jsonl) {
  const bool lines = isJson(format_) && (lines_ || jsonl);
  inputs_.push_back(Input{lines ? Input::Kind::LinesFile : Input::Kind::File,
                          std::move(file),
                          uniqueStem(stem),
                          nullptr,
                          {},
                          0,
                          0,
                          false});
}

void MessageFeed::addFolder(const std::filesystem::path &folder) {
  // Listed by readdir: std::filesystem builds a whole path for every entry, wanted or not,
  // which costs more than reading a small message.
  const std::unique_ptr<DIR, FolderCloser> listing(opendir(folder.c_str()));
  if (!listing) {
    errors_.push_back(folder.string() + ": cannot list the folder: " + std::strerror(errno));
    return;
  }
  const std::string extension = extensionOf(format_);
  // A name holds an extension after its last dot, unless that dot starts it.
  const auto hasExtension = [](std::string_view name, std::string_view wanted) {
    return name.size() > wanted.size() && name.ends_with(wanted);
  };
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent *entry = readdir(listing.get());
    if (!entry) break;
    const std::string_view name(entry->d_name);
    if (!hasExtension(name, extension) && !(isJson(format_) && hasExtension(name, ".jsonl")))
      continue;
    // A link, or a file system that does not tell, is followed to what it names.
    std::error_code error;
    const bool regular =
        entry->d_type == DT_REG ||
        ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
         std::filesystem::is_regular_file(folder / std::filesystem::path(name), error));
    if (regular) names.emplace_back(name);
  }
  if (errno != 0) {
    errors_.push_back(folder.string() + ": cannot list the folder: " + std::strerror(errno));
    return;
  }
  // In name order: within one folder the order of the paths, by their last component alone.
  std::sort(names.begin(), names.end());
  // Each name's extension follows its last dot, which does not start it: no path is parsed
  // for its stem. Joined as `folder / name` joins them: a separator unless the folder's name
  // ends with one.
  std::string prefix = folder.native();
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  for (const std::string &name : names)
    addFile(prefix + name, name.substr(0, name.rfind('.')), name.ends_with(".jsonl"));
}

// Two inputs of the same name from different folders still get files of their own. The
// stems of JSON lines ("NAME-LINE") are not kept: they cannot meet each other, as a line
// number holds no "-", and are checked against the stems of files when they are made.
std::string MessageFeed::uniqueStem(const std::string &stem) {
  std::string candidate = stem;
  // The insertion both tests and reserves the name. With "a" and "a-2" taken, another "a" tries
  // "a-2", fails, and gets "a-3".
  for (int n = 2; !stems_.insert(candidate).second; ++n) candidate = stem + "-" + std::to_string(n);
  return candidate;
}

std::vector<std::filesystem::path> MessageFeed::files() const {
  std::vector<std::filesystem::path> files;
  for (const Input &input : inputs_)
    if (!input.file.empty()) files.push_back(input.file);
  return files;
}

std::optional<MessageSource> MessageFeed::nextLine(Input &input) {
  static const std::string standardInput = STANDARD_INPUT;
  const std::string &where = input.kind == Input::Kind::LinesFile ? input.file : standardInput;
  if (!input.opened) {
    input.opened = true;
    if (input.kind == Input::Kind::LinesFile) {
      input.stream = std::make_unique<std::ifstream>(input.file, std::ios::binary);
      if (!*input.stream) {
        input.stream.reset();
        MessageSource source;
        source.label = source.where = where;
        source.fault = withSystemReason("cannot read the file");
        return source;
      }
    }
  }
  if (input.kind == Input::Kind::LinesFile && !input.stream) return std::nullopt;
  std::istream &stream = input.stream ? *input.stream : standardInput_;
  std::string line;
  bool tooLong = false;
  const auto next = [&] {
    return input.stream
               ? readBlockLine(stream, input.pending, input.pendingAt, line, maxBytes_, tooLong)
               : readLine(stream, line, maxBytes_, tooLong);
  };
  while (next()) {
    ++input.line;
    if (!tooLong && line.find_first_not_of(" \t\r") == std::string::npos) continue;
    MessageSource source;
    source.label = where + ":" + std::to_string(input.line);
    source.where = where;
    source.text = std::move(line);
    source.firstLine = input.line;
    source.oneLine = true;
    source.outputStem = input.stem + "-" + std::to_string(input.line);
    for (int n = 2; stems_.count(source.outputStem); ++n)
      source.outputStem = input.stem + "-" + std::to_string(input.line) + "-" + std::to_string(n);
    if (tooLong) source.fault = sizeLimitText(maxBytes_);
    return source;
  }
  if (stream.bad()) {
    MessageSource source;
    source.label = source.where = where;
    source.fault = withSystemReason("cannot read the input");
    return source;
  }
  input.stream.reset();
  return std::nullopt;
}

std::optional<MessageSource> MessageFeed::next() {
  while (current_ < inputs_.size()) {
    Input &input = inputs_[current_];
    if (input.kind == Input::Kind::LinesFile || input.kind == Input::Kind::StandardInputLines) {
      if (std::optional<MessageSource> source = nextLine(input)) return source;
      ++current_;
      continue;
    }
    ++current_;
    MessageSource source;
    source.outputStem = input.stem;
    if (input.kind == Input::Kind::File) {
      source.label = source.where = input.file;
      source.file = input.file;
      return source;
    }
    source.label = source.where = STANDARD_INPUT;
    try {
      source.text = readBounded(standardInput_, maxBytes_);
    } catch (const InputError &error) {
      source.fault = error.what();
    }
    return source;
  }
  return std::nullopt;
}

host::Tree readMessage(const MessageSource &source, const ReadOptions &options) {
  if (!source.fault.empty()) throw InputError(source.fault, source.oneLine ? source.firstLine : 0);
  const std::size_t maxBytes = options.maxBytes;
  std::string text;
  if (!source.file.empty()) text = readFile(source.file, maxBytes);
  const std::string &document = source.file.empty() ? source.text : text;
  try {
    switch (options.format) {
      case Format::Xml:
        return readXmlMessage(document, options.maxElements);
      case Format::Json:
        return readJsonMessage(document, options.maxElements);
      case Format::Plain:
        return readPlainJsonMessage(document, options.plain, options.maxElements);
    }
    throw InputError("no such format");
  } catch (const InputError &error) {
    const std::string what =
        error.what() + hintFor(error.what(), document, options.format, source.oneLine);
    if (source.oneLine) throw InputError(what, source.firstLine);
    throw InputError(what, error.line > 0 ? error.line + source.firstLine - 1 : 0);
  }
}

}  // namespace ostrel::run
