// The node's configuration: "Name = value" files, --set overrides, the password, checks.
//
// A configuration file holds one `Name = value` per line; blank lines and lines whose first
// non-blank character is "#" are skipped. The value is the rest of the line after the first
// "=", without the blanks around it; put it in double quotes to keep blanks at its ends.
// The password is never read from a file of settings or the command line (see readPassword).
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/node_settings.hpp"
#include "plugin/ostrel_node.h"

namespace ostrel::run {

// A configuration that cannot be used; the message names where it came from.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Setting {
  std::string name;
  std::u16string value;
  std::string origin;  // "FILE:LINE" or "--set"
};

inline constexpr const char *PASSWORD_ATTRIBUTE = "Password";
inline constexpr const char *PORT_ATTRIBUTE = "Port";
inline constexpr const char *PASSWORD_VARIABLE = "OSTREL_PASSWORD";

// A file that is also the password file is refused unread, and no error repeats what a line
// holds unless it is a well-formed "Name = value" line. A UTF-8 byte-order mark is skipped.
std::vector<Setting> readConfigFile(const std::filesystem::path &file,
                                    const std::optional<std::filesystem::path> &passwordFile);
// "Name=value", as given to --set.
Setting parseSetOption(const std::string &option);

// The most bytes a password file may hold, its line break included.
inline constexpr std::size_t PASSWORD_FILE_MOST_BYTES = 4096;

// From the file when one is named, otherwise from the environment variable; nothing when
// neither is there. The file holds one line of at most PASSWORD_FILE_MOST_BYTES bytes and no
// NUL; one line break at its end is not part of the password. A file that is standard input
// is refused when the messages come from there too.
std::optional<std::u16string> readPassword(const std::optional<std::filesystem::path> &file,
                                           bool messagesOnStandardInput);

// Settings of the file, then --set (which wins), then the password, checked against the
// names that the node enumerates: the values given, in the node's own order. Warnings (no
// error, but a surprise, such as a Port that is no port number) are appended.
host::NodeSettings resolveSettings(const std::vector<std::string> &nodeNames,
                                   const std::vector<Setting> &fromFile,
                                   const std::vector<Setting> &fromOptions,
                                   const std::optional<std::u16string> &password,
                                   std::vector<std::string> &warnings);

// The configuration in the file format, one line for each of the node's attributes (empty
// where none was given), the password shown as "(redacted)".
std::string printSettings(const std::vector<std::string> &nodeNames,
                          const host::NodeSettings &settings);

}  // namespace ostrel::run
