// Reading, merging and checking the node's attribute settings.
#include "tools/node_config.hpp"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "rules/directory_texts.h"
#include "rules/integer_text.h"
#include "rules/option_values.h"
#include "tools/name_suggestion.hpp"
#include "tools/node_config_values.hpp"
#include "tools/option_values.hpp"
#include "tools/system_reason.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

// The carriage return counts as a blank because std::getline leaves it at the end of a line that a
// CRLF file holds; trim then drops it from the value.
const char *const BLANKS = " \t\r";

// A text of blanks alone gives an empty string. Past that check some non-blank character exists,
// so the second search cannot fail: in " a b\r" first is 1 and last is 3, which gives the three
// characters "a b".
std::string trim(const std::string &text) {
  const std::size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

// Takes off one outer pair of quotes and knows no escapes, so `"a"b"` becomes `a"b`. The size
// check keeps a lone quote from counting as both ends of a pair. printSettings relies on this when
// it wraps a value.
std::string unquote(const std::string &value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

// Takes the place and not the value, so that the refusal cannot repeat the password it refuses.
std::string passwordRefusal(const std::string &origin) {
  return origin + ": the password is not taken from here, where others may read it; give it " +
         "with --password-file FILE or the environment variable " + PASSWORD_VARIABLE;
}

std::string joined(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Neither the value nor anything derived from it goes into a message: it may be the password.
std::u16string wideValue(const std::string &value, const std::string &origin) {
  try {
    return fromUtf8(value);
  } catch (const std::invalid_argument &) {
    // The decoder's own exception text is dropped here, since it could describe part of the value.
    throw ConfigError(origin + ": the value is not UTF-8 text");
  }
}

// A name that may be echoed: letters, digits, "-" and "_", after a letter. What a line holds
// otherwise, such as a password file given as the configuration, is never repeated.
bool isWellFormedName(const std::string &name) {
  // The cast matters: std::isalpha and std::isalnum are undefined for negative values, which a
  // byte of a UTF-8 sequence is wherever char is signed.
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// A Port the node reads as another number than the text says, or one no port can be.
std::optional<std::string> portSurprise(const std::u16string &value) {
  // A unit beyond ASCII becomes "?", which is no digit, so such a value ends in a warning instead
  // of being cut down to something that looks like a number.
  std::string text;
  for (const char16_t unit : value) text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;  // unset: libldap's default port
  const std::string digits = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  // The number comes from the whole text, blanks included, while the digit check below looks at
  // the trimmed part. So blanks around a port cause no warning by themselves.
  const int number = readPortNumber(text.c_str());
  const bool plain =
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Both tests are needed. "+389" warns whatever number is read from it, because the sign is no
  // digit, and "0" is all digits but lies outside the range.
  if (plain && number >= 1 && number <= 65535) return std::nullopt;
  return "Port \"" + digits + "\" is no port number (1 to 65535); the node reads it as " +
         std::to_string(number) + (number == 0 ? ", which leaves the port to libldap" : "");
}

// Works on UTF-16 units. A character beyond U+FFFF is a pair of surrogates, each above 0xFF, so it
// is found as well.
bool holdsBeyondLatin1(const std::u16string &value) {
  return std::any_of(value.begin(), value.end(), [](char16_t unit) { return unit > 0xFF; });
}

// Whether the settings, --set winning over the file, ask for TextEncoding = UTF-8.
bool asksForUtf8(const std::vector<Setting> &fromFile, const std::vector<Setting> &fromOptions) {
  // The last match wins, and the options are walked after the file, which is the same precedence
  // that resolveSettings applies. With no match the encoding stays empty.
  const std::string name = toUtf8(NODE_ATTRIBUTE_NAMES[TEXT_ENCODING]);
  std::u16string encoding;
  for (const auto *source : {&fromFile, &fromOptions})
    for (const Setting &setting : *source)
      if (setting.name == name) encoding = setting.value;
  return encoding == TEXT_ENCODING_VALUES[TEXT_ENCODING_UTF_8];
}

// What the node does with a value that holds characters beyond ISO 8859-1, when that is
// not what it says; nothing when it takes the value whole. With UTF-8 it sends the texts
// that go to the directory in UTF-8, and a template's result too.
std::optional<std::string> latin1Surprise(const std::string &name, bool utf8) {
  const auto named = [&](NodeAttribute attribute) {
    return name == toUtf8(NODE_ATTRIBUTE_NAMES[attribute]);
  };
  // The templates are settled before the table is asked: for them the outcome depends on
  // TextEncoding alone, and the consequence is a failed message, not a shortened value.
  if (named(FILTER_TEMPLATE) || named(SEARCHBASE_TEMPLATE)) {
    if (utf8) return std::nullopt;
    return "the node sends each message to failure without a search, unless TextEncoding is "
           "UTF-8";
  }
  const DirectoryEncoding encoding = utf8 ? ENCODING_UTF_8 : ENCODING_ISO_8859_1;
  // Looks for the attribute with this name and asks which encoding its copy gets. A UTF-8 copy
  // holds every character, so there is nothing to warn of; otherwise the loop runs out and the
  // text below applies.
  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    const NodeAttribute attribute = static_cast<NodeAttribute>(index);
    if (named(attribute) && attributeCopyEncoding(attribute, encoding) == ENCODING_UTF_8)
      return std::nullopt;
  }
  return "the node cuts it before the first of them";
}

// Clears a text that held the password once its holder no longer needs it, on every way out.
class WipedOnExit {
 public:
  // Holds a reference, so the text must be declared before its guard: locals are destroyed in
  // reverse order, and the wipe has to run while the string still exists.
  explicit WipedOnExit(std::string &text) : text_(text) {}
  WipedOnExit(const WipedOnExit &) = delete;
  WipedOnExit &operator=(const WipedOnExit &) = delete;
  // explicit_bzero is used because a compiler may drop a plain memset on memory that is about to
  // be freed. It covers the size and the buffer that the string has at this moment, not a buffer
  // it gave up earlier.
  ~WipedOnExit() { explicit_bzero(text_.data(), text_.size()); }

 private:
  std::string &text_;
};

// Whether `file` is what standard input reads: the same file, pipe or terminal.
bool isStandardInput(const std::filesystem::path &file) {
  // Device and inode together identify a file, and stat follows symbolic links, so /dev/stdin or
  // another path to the same file is recognized. If either call fails the answer is no, and a
  // missing file is reported by the open that follows.
  struct stat named {};
  struct stat input {};
  return ::stat(file.c_str(), &named) == 0 && ::fstat(STDIN_FILENO, &input) == 0 &&
         named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

// The password file's one line, its line break dropped. Nothing of what the file holds goes
// into an error.
std::string readPasswordFile(const std::filesystem::path &file, bool messagesOnStandardInput) {
  const std::string name = file.string();
  if (messagesOnStandardInput && isStandardInput(file))
    throw ConfigError(name + ": the password file is standard input, which the messages come " +
                      "from; give the password in a file of its own or in " + PASSWORD_VARIABLE);
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw ConfigError(withSystemReason(name + ": cannot read the password file"));
  // One byte past the bound tells a file that holds more, without reading it all: it may
  // be a device that never ends.
  std::string bytes(PASSWORD_FILE_MOST_BYTES + 1, '\0');
  const WipedOnExit wiped(bytes);
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  if (stream.bad()) throw ConfigError(withSystemReason(name + ": cannot read the password file"));
  if (bytes.size() > PASSWORD_FILE_MOST_BYTES)
    throw ConfigError(name + ": the password file holds more than " +
                      std::to_string(PASSWORD_FILE_MOST_BYTES) +
                      " bytes; it holds the password alone, on one line");
  if (bytes.ends_with('\n')) bytes.pop_back();
  if (bytes.ends_with('\r')) bytes.pop_back();
  if (bytes.find('\0') != std::string::npos)
    throw ConfigError(name + ": the password file holds a NUL byte, which no password can");
  if (bytes.find_first_of("\r\n") != std::string::npos)
    throw ConfigError(name + ": the password file holds more than one line; it holds the " +
                      "password alone, on one line");
  return std::string(bytes);
}

}  // namespace

std::vector<Setting> readConfigFile(const std::filesystem::path &file,
                                    const std::optional<std::filesystem::path> &passwordFile) {
  std::error_code error;
  if (passwordFile && std::filesystem::equivalent(file, *passwordFile, error))
    throw ConfigError(file.string() +
                      ": this is the password file; the configuration goes into a file of its own");
  std::ifstream stream(file, std::ios::binary);
  if (!stream)
    throw ConfigError(withSystemReason(file.string() + ": cannot read the configuration file"));
  std::vector<Setting> settings;
  std::map<std::string, long> seen;
  std::string line;
  long number = 0;
  while (std::getline(stream, line)) {
    ++number;
    // An editor's byte-order mark is no part of the first name.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    const std::string origin = file.string() + ":" + std::to_string(number);
    const std::string content = trim(line);
    if (content.empty() || content.front() == '#') continue;
    const std::size_t equals = content.find('=');
    if (equals == std::string::npos) throw ConfigError(origin + ": expected \"Name = value\"");
    Setting setting{trim(content.substr(0, equals)), {}, origin};
    if (setting.name.empty()) throw ConfigError(origin + ": the line names no attribute");
    if (!isWellFormedName(setting.name)) throw ConfigError(origin + ": expected \"Name = value\"");
    if (setting.name == PASSWORD_ATTRIBUTE) throw ConfigError(passwordRefusal(origin));
    if (auto [at, fresh] = seen.emplace(setting.name, number); !fresh)
      throw ConfigError(origin + ": " + setting.name + " is set already on line " +
                        std::to_string(at->second));
    setting.value = wideValue(unquote(trim(content.substr(equals + 1))), origin);
    settings.push_back(std::move(setting));
  }
  if (stream.bad())
    throw ConfigError(withSystemReason(file.string() + ": cannot read the configuration file"));
  return settings;
}

Setting parseSetOption(const std::string &option) {
  // Without a "=" the name is the whole option, so a bare "Password" still gets the password
  // refusal and not the general one.
  const std::size_t equals = option.find('=');
  const std::string name = option.substr(0, equals);
  if (name == PASSWORD_ATTRIBUTE) throw ConfigError(passwordRefusal("--set"));
  // Only the name may be echoed: a mistyped option can still hold the password.
  if (equals == std::string::npos || !isWellFormedName(name))
    throw ConfigError("--set: expected --set Name=value");
  // The value is taken as it stands, neither trimmed nor unquoted, unlike one from a file: blanks
  // and quotes that reach this point become part of it.
  return Setting{name, wideValue(option.substr(equals + 1), "--set " + name), "--set"};
}

std::optional<std::u16string> readPassword(const std::optional<std::filesystem::path> &file,
                                           bool messagesOnStandardInput) {
  std::string bytes;
  // The guard is set on a string that is still empty; it wipes whatever the string holds on
  // leaving, including when the decoding below throws.
  const WipedOnExit wiped(bytes);
  if (file) {
    bytes = readPasswordFile(*file, messagesOnStandardInput);
  } else if (const char *variable = std::getenv(PASSWORD_VARIABLE)) {
    // A variable that is set but empty gives an empty password, not an absent one. resolveSettings
    // then stores an empty value instead of leaving the attribute unset.
    bytes = variable;
  } else {
    return std::nullopt;
  }
  const std::string origin = file ? file->string() : std::string(PASSWORD_VARIABLE);
  try {
    return fromUtf8(bytes);
  } catch (const std::invalid_argument &) {
    throw ConfigError(origin + ": the password is not UTF-8 text");
  }
}

host::NodeSettings resolveSettings(const std::vector<std::string> &nodeNames,
                                   const std::vector<Setting> &fromFile,
                                   const std::vector<Setting> &fromOptions,
                                   const std::optional<std::u16string> &password,
                                   std::vector<std::string> &warnings) {
  std::vector<std::optional<std::u16string>> values(nodeNames.size());
  std::vector<const Setting *> winners(nodeNames.size(), nullptr);
  const bool utf8 = asksForUtf8(fromFile, fromOptions);
  auto indexOf = [&](const Setting &setting) {
    const auto at = std::find(nodeNames.begin(), nodeNames.end(), setting.name);
    if (at == nodeNames.end()) {
      const std::string unknown = setting.origin + ": unknown attribute \"" + setting.name + "\"";
      if (const std::optional<std::string> meant = closestName(setting.name, nodeNames))
        throw ConfigError(unknown + "; did you mean " + *meant + "?");
      throw ConfigError(unknown + "; the node has " + joined(nodeNames));
    }
    return static_cast<std::size_t>(at - nodeNames.begin());
  };
  for (const auto *source : {&fromFile, &fromOptions}) {
    for (const Setting &setting : *source) {
      const std::size_t index = indexOf(setting);
      checkSettingValue(setting);
      if (holdsBeyondLatin1(setting.value))
        if (const std::optional<std::string> surprise = latin1Surprise(setting.name, utf8))
          warnings.push_back(setting.origin + ": the value of " + setting.name +
                             " holds characters beyond ISO 8859-1; " + *surprise);
      values[index] = setting.value;
      winners[index] = &setting;
      if (setting.name == PORT_ATTRIBUTE)
        if (std::optional<std::string> surprise = portSurprise(setting.value))
          warnings.push_back(setting.origin + ": " + *surprise);
    }
  }
  // The known values and the files are checked in the value that wins: --set may replace a
  // file's TLS file that exists only where the flow runs.
  for (const Setting *winner : winners)
    if (winner != nullptr)
      if (const NodeAttributeRow *row = attributeRow(winner->name)) checkOptionValue(*winner, *row);
  if (password) {
    const auto at = std::find(nodeNames.begin(), nodeNames.end(), PASSWORD_ATTRIBUTE);
    if (at == nodeNames.end())
      throw ConfigError("a password was given, but the node has no attribute " +
                        std::string(PASSWORD_ATTRIBUTE));
    const std::size_t capacity =
        static_cast<std::size_t>(textCapacity(attributeRow(PASSWORD_ATTRIBUTE)->kind));
    if (password->size() > capacity)
      throw ConfigError("the password is longer than the " + std::to_string(capacity) +
                        " characters that the node keeps");
    if (holdsBeyondLatin1(*password))
      if (const std::optional<std::string> surprise = latin1Surprise(PASSWORD_ATTRIBUTE, utf8))
        warnings.push_back("the password holds characters beyond ISO 8859-1; " + *surprise);
    values[static_cast<std::size_t>(at - nodeNames.begin())] = *password;
  }
  const auto bindDn = std::find(nodeNames.begin(), nodeNames.end(), "BindDN");
  const bool named =
      bindDn != nodeNames.end() &&
      values[static_cast<std::size_t>(bindDn - nodeNames.begin())].value_or(u"").size() > 0;
  // A SASL bind (EXTERNAL, GSSAPI) sends neither the DN nor a password.
  const auto method =
      std::find(nodeNames.begin(), nodeNames.end(), toUtf8(NODE_ATTRIBUTE_NAMES[BIND_METHOD]));
  const std::u16string methodValue =
      method != nodeNames.end()
          ? values[static_cast<std::size_t>(method - nodeNames.begin())].value_or(u"")
          : u"";
  const int bindMethod =
      optionValueIndex(methodValue.c_str(), BIND_METHOD_VALUES, BIND_METHOD_VALUE_COUNT);
  const bool sasl = bindMethod == BIND_METHOD_EXTERNAL || bindMethod == BIND_METHOD_GSSAPI;
  if (named && !sasl && (!password || password->empty()))
    warnings.push_back(std::string("BindDN is set but the password is empty (give it with ") +
                       "--password-file FILE or " + PASSWORD_VARIABLE +
                       "): a directory takes such a bind as unauthenticated");
  // The password file or the variable may be left over from another node.
  if (!named && !sasl && password && !password->empty())
    warnings.push_back(
        "a password is given but BindDN is empty: the bind names no one, so the "
        "directory binds anonymously or refuses it; set BindDN, or give no "
        "password");
  host::NodeSettings settings;
  for (std::size_t i = 0; i < nodeNames.size(); ++i)
    if (values[i]) settings[fromUtf8(nodeNames[i])] = *values[i];
  return settings;
}

std::string printSettings(const std::vector<std::string> &nodeNames,
                          const host::NodeSettings &settings) {
  std::ostringstream text;
  for (const std::string &name : nodeNames) {
    const std::u16string *value = settings.find(fromUtf8(name));
    // The password line and the unset attributes are comments, so that --config reads the
    // text back as the same settings.
    if (name == PASSWORD_ATTRIBUTE) {
      // The value decides the wording and nothing else; the password itself is not written.
      text << "# " << name << (value ? " = (redacted; " : " (unset; ") << "the password comes from "
           << "--password-file FILE or " << PASSWORD_VARIABLE << ")\n";
      continue;
    }
    if (!value) {
      text << "# " << name << " =\n";
      continue;
    }
    // readConfigFile takes one setting a line, so a line feed would cut the value in two, and a
    // carriage return at its end would be trimmed away.
    if (value->find_first_of(u"\r\n") != std::u16string::npos)
      throw ConfigError("--print-config: the value of " + name +
                        " holds a line break, which a configuration file cannot hold");
    text << name << " =";
    if (!value->empty()) {
      const std::string utf8 = toUtf8(*value);
      // Quotes go around a value that reading would otherwise change: one with blanks at an end,
      // or one that starts with a quote. `"a"` is written as `""a""`, and unquote takes off the
      // outer pair again. A quote at the end alone needs none, since unquote asks for both.
      const bool quote = utf8.front() == '"' || utf8.front() == ' ' || utf8.front() == '\t' ||
                         utf8.back() == ' ' || utf8.back() == '\t';
      text << ' ' << (quote ? "\"" + utf8 + "\"" : utf8);
    }
    text << '\n';
  }
  return text.str();
}

}  // namespace ostrel::run
