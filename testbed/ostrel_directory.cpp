// ostrel-directory: a throwaway private directory server that outlives the command.
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "testbed/directory_server.hpp"

namespace {

// Reads a start or stop command whose options come as name and value pairs, and leaves the work to
// the directory server's own code. A start reads the whole LDIF file into memory, makes a detached
// DirectoryServer from it and prints what a script needs to reach and later stop it. A stop finds
// that server again by its state directory alone. Success exits with 0, a failure with 1 and a
// message on standard error, and a wrong command line with 2.
const char USAGE[] =
    "usage: ostrel-directory start --ldif FILE [--state DIR] [--suffix DN]\n"
    "       ostrel-directory stop --state DIR\n"
    "       ostrel-directory --help\n"
    "start runs a private slapd on a free 127.0.0.1 port with the entries of FILE (the\n"
    "suffix's own entry included; the suffix is dc=example,dc=com unless given) and prints\n"
    "its url, port, bind_dn, password_file, state and pid as key=value lines. The server\n"
    "keeps running until stop, which ends it and removes the state directory.\n";

int usage() {
  std::cerr << USAGE;
  return 2;
}

// Asked for, the usage is the answer: it goes to standard output, and the command succeeded.
int help() {
  // Flushed here so that a failed write shows in the stream's state before that state picks the
  // exit status.
  std::cout << USAGE << std::flush;
  return std::cout ? 0 : 1;
}

int start(const std::string &ldifFile, const std::string &state, const std::string &suffix) {
  std::ifstream in(ldifFile, std::ios::binary);
  if (!in) {
    std::cerr << "ostrel-directory: cannot read " << ldifFile << ": "
              << std::error_code(errno, std::generic_category()).message() << "\n";
    return 1;
  }
  std::ostringstream ldif;
  ldif << in.rdbuf();
  ostrel::testbed::DirectoryOptions options;
  options.ldif = ldif.str();
  options.detached = true;
  options.stateDirectory = state;
  // Assigned only when given, since an empty string would overwrite the default suffix that
  // DirectoryOptions brings.
  if (!suffix.empty()) options.suffix = suffix;
  ostrel::testbed::DirectoryServer server(options);
  std::cout << "url=" << server.url() << "\n"
            << "port=" << server.port() << "\n"
            << "bind_dn=" << server.rootDn() << "\n"
            << "password_file=" << server.passwordFile().string() << "\n"
            << "state=" << server.stateDirectory().string() << "\n"
            << "pid=" << server.pid() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return help();
  std::string ldif;
  std::string state;
  std::string suffix;
  // Steps by two, a name and its value. For "start --ldif" argc is 3, so at i = 2 the value's
  // place is already past the end and the usage follows. An option given twice keeps its last
  // value.
  for (int i = 2; i < argc; i += 2) {
    std::string_view option = argv[i];
    if (i + 1 >= argc) return usage();
    if (option == "--ldif") {
      ldif = argv[i + 1];
    } else if (option == "--state") {
      state = argv[i + 1];
    } else if (option == "--suffix") {
      suffix = argv[i + 1];
    } else {
      return usage();
    }
  }
  try {
    if (command == "start" && !ldif.empty()) return start(ldif, state, suffix);
    // Options that only start takes make a stop fall through to the usage instead of being
    // ignored.
    if (command == "stop" && !state.empty() && ldif.empty() && suffix.empty()) {
      ostrel::testbed::stopDetachedDirectory(state);
      return 0;
    }
  } catch (const std::exception &error) {
    std::cerr << "ostrel-directory: " << error.what() << "\n";
    return 1;
  }
  return usage();
}
