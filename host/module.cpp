// Loading a module file as a broker does: dlopen, the export by name, its factory.
#include "host/module.hpp"

#include <dlfcn.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "host/immortal.hpp"

namespace ostrel::host {

namespace {

constexpr const char *EXPORT_NAME = "qvnGetMessageflowNodeFactory";
std::string quoted(const std::filesystem::path &file) { return "'" + file.string() + "'"; }

// dlopen's own message for a file of another kind depends on its size; this one does not.
bool hasElfHeader(const std::filesystem::path &file) {
  std::ifstream stream(file, std::ios::binary);
  std::array<char, 4> magic{};
  stream.read(magic.data(), magic.size());
  return stream && magic == std::array<char, 4>{'\x7f', 'E', 'L', 'F'};
}

struct LibraryCloser {
  void operator()(void *library) const noexcept { dlclose(library); }
};

// Modules loaded by loadOnce, by the path they were asked for in its absolute form.
struct LoadedModules {
  std::mutex mutex;
  std::map<std::filesystem::path, std::unique_ptr<const Module>> modules;
};

}  // namespace

Module Module::load(const std::filesystem::path &file) {
  // Without a slash dlopen would search the library path instead of taking this file.
  std::filesystem::path path = file.has_parent_path() ? file : std::filesystem::path(".") / file;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error))
    throw LoadError("cannot load module " + quoted(file) + ": no such file");
  if (!hasElfHeader(file))
    throw LoadError("cannot load module " + quoted(file) + ": not a shared object");
  dlerror();
  std::unique_ptr<void, LibraryCloser> library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library) {
    const char *reason = dlerror();
    throw LoadError("cannot load module " + quoted(file) + ": " +
                    (reason ? reason : "not a loadable shared object"));
  }
  dlerror();
  void *entry = dlsym(library.get(), EXPORT_NAME);
  if (!entry) {
    throw LoadError("cannot load module " + quoted(file) + ": it does not export " + EXPORT_NAME);
  }
  // From here the module stays loaded, whatever the export does: it may have left handles
  // and tables with the host.
  library.release();
  auto getFactory = reinterpret_cast<CciFactory *(*)()>(entry);
  Module module;
  module.file_ = file;
  module.factory_ = getFactory();
  return module;
}

std::optional<NodeClassRecord> Module::nodeClass(std::u16string_view className) const {
  if (!factory_) return std::nullopt;
  for (NodeClassRecord &record : nodeClasses())
    if (record.factory == factory_ && record.className == className) return std::move(record);
  return std::nullopt;
}

const Module &Module::loadOnce(const std::filesystem::path &file) {
  static Immortal<LoadedModules> loaded;
  std::error_code error;
  std::filesystem::path key = std::filesystem::absolute(file, error).lexically_normal();
  if (error) key = file;
  std::lock_guard lock(loaded.object.mutex);
  std::unique_ptr<const Module> &module = loaded.object.modules[key];
  if (!module) module = std::make_unique<const Module>(load(file));
  return *module;
}

NodeClassRecord Module::requireClass(std::u16string_view className) const {
  std::optional<NodeClassRecord> record = nodeClass(className);
  if (!record) {
    std::string name;
    for (char16_t unit : className) name += unit < 0x80 ? static_cast<char>(unit) : '?';
    throw LoadError(quoted(file_) + " defines no node class \"" + name + "\"");
  }
  return *record;
}

}  // namespace ostrel::host
