// A node module file, loaded as a broker loads one: by path, through its one export.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace ostrel::host {

// A module file that cannot be loaded, or lacks what it was asked for: the message names
// the file and what is wrong.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A loaded module file. It stays loaded for as long as the process lives, as in a broker:
// node contexts that it made are never released.
class Module {
 public:
  // dlopen, find the export by name, call it without arguments, keep the factory. A file
  // that is not a module, or lacks the export, throws LoadError. A HostException that the
  // export lets pass reaches the caller as it is.
  static Module load(const std::filesystem::path &file);
  // The same file is loaded once per process, whoever asks: a second load would run the
  // export again and define its classes a second time. Safe from several threads.
  static const Module &loadOnce(const std::filesystem::path &file);

  const std::filesystem::path &file() const { return file_; }
  CciFactory *factory() const { return factory_; }  // null when the export gave none
  // The class of that name defined on this module's factory, or nothing.
  std::optional<NodeClassRecord> nodeClass(std::u16string_view className) const;
  // The same, or a LoadError that names the file and the class.
  NodeClassRecord requireClass(std::u16string_view className) const;

 private:
  std::filesystem::path file_;
  CciFactory *factory_ = nullptr;
};

}  // namespace ostrel::host
