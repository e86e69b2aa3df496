// A heap for the test process that fails chosen allocations and tracks what it handed out.
//
// Linking failing_allocator.cpp into a test program replaces malloc, calloc, realloc and
// free for the whole process (the module and libldap included, since a program's own
// definitions come first in symbol lookup); they forward to the next allocator, which is
// glibc's or a sanitizer's. Only a thread that is armed is counted, failed and tracked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::testbed::allocator {

// Which allocations an armed thread counts.
enum class Scope {
  Module,      // those called directly from the module's code (the file named by setModule)
  Everything,  // all of them: the module's, libldap's, the host's, the C++ library's
};

enum class Failure {
  Once,        // only the allocation numbered `failAt` fails
  FromThenOn,  // it and every counted allocation after it fail
};

struct Plan {
  Scope scope = Scope::Everything;
  Failure failure = Failure::Once;
  unsigned long failAt = 0;  // counted from 1; 0 injects no failure
  // Loaded files, by the start of their names (a null-terminated list, or null): an
  // allocation with one of their functions on its stack is neither counted nor failed.
  const char *const *spared = nullptr;
};

// Takes the code of the loaded file whose name ends in `fileName` as the module's.
// False when no such file is loaded.
bool setModule(const char *fileName);

// Counts, fails and tracks the calling thread's allocations according to `plan` while it
// exists. Only one thread is armed at a time.
class Armed {
 public:
  explicit Armed(const Plan &plan);
  ~Armed();
  Armed(const Armed &) = delete;
  Armed &operator=(const Armed &) = delete;
};

// Stops counting on the calling thread while it exists (a receiver's own bookkeeping, say).
class Paused {
 public:
  Paused();
  ~Paused();
  Paused(const Paused &) = delete;
  Paused &operator=(const Paused &) = delete;

 private:
  bool wasArmed_;
};

// What the last armed span did.
unsigned long counted();
unsigned long injected();
// The file that made the first failed allocation's call (the module, libldap, ...).
std::string firstFailureCaller();
// The functions on the stack of the first failed allocation, innermost first, as far as
// they are named in the dynamic symbol tables.
std::vector<std::string> firstFailureStack();

// A block allocated while armed and not freed since.
struct LiveBlock {
  const void *address;
  std::size_t size;
  std::string caller;              // the file that called the allocator
  std::vector<std::string> stack;  // the functions that led there, innermost first
};
std::vector<LiveBlock> liveBlocks();
// Forget the live blocks (after a test has reported them).
void forgetLiveBlocks();

// Every block allocated while armed is searched for `secret` when it is freed; the frees
// that still held it are counted, the module's apart. An empty text stops the search.
void watchForSecret(const std::string &secret);
struct UnwipedFrees {
  unsigned long module;  // blocks that the module allocated
  unsigned long others;  // blocks that anyone else allocated
};
UnwipedFrees unwipedSecretFrees();

}  // namespace ostrel::testbed::allocator
