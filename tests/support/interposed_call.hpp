// What every interposer of the test executables shares: the definition that its own stands in
// front of, and the one call of a nest that it counts.
#pragma once

#include <dlfcn.h>

#include <cstdlib>

namespace ostrel::testing {

// The next definition of `name` after the interposer's own (libc's or libldap's).
template <typename Function>
Function nextDefinition(const char *name) {
  void *found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();  // the library is linked: it is always there
  return reinterpret_cast<Function>(found);
}

// libldap may call its own entries from inside one another: only the outermost call of a nest
// on a thread counts. `depth` is the interposer's own thread_local count of the calls in
// progress, so that one interposer's calls never hide another's.
class OutermostCall {
 public:
  explicit OutermostCall(int &depth) noexcept : depth_(depth), outermost_(depth++ == 0) {}
  ~OutermostCall() { --depth_; }
  OutermostCall(const OutermostCall &) = delete;
  OutermostCall &operator=(const OutermostCall &) = delete;
  bool outermost() const noexcept { return outermost_; }

 private:
  int &depth_;
  bool outermost_;
};

}  // namespace ostrel::testing
