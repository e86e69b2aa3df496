// Planted for the module-surface test: a module that calls the stand-in host's own API,
// which a real broker does not have. It links, since a module may leave symbols undefined;
// the surface check must refuse it.
namespace ostrel::host {
void clearLog();
}

extern "C" __attribute__((visibility("default"))) void *qvnGetMessageflowNodeFactory() {
  ostrel::host::clearLog();
  return nullptr;
}
