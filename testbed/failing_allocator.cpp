// The test process's malloc family: counts, fails and tracks an armed thread's allocations.
//
// Nothing here may allocate: the bookkeeping lives in static tables, and the next allocator
// is found with dlsym, whose own early allocations are served from a static arena.
#include "testbed/failing_allocator.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace ostrel::testbed::allocator {
namespace {

using MallocFunction = void *(*)(std::size_t);
using CallocFunction = void *(*)(std::size_t, std::size_t);
using ReallocFunction = void *(*)(void *, std::size_t);
using FreeFunction = void (*)(void *);

MallocFunction nextMalloc;
CallocFunction nextCalloc;
ReallocFunction nextRealloc;
FreeFunction nextFree;

// dlsym allocates before the next allocator is known.
alignas(std::max_align_t) unsigned char arena[1 << 16];
std::atomic<std::size_t> arenaUsed{0};

bool inArena(const void *block) {
  auto *byte = static_cast<const unsigned char *>(block);
  return byte >= arena && byte < arena + sizeof arena;
}

void *arenaAllocate(std::size_t size) {
  constexpr std::size_t ALIGN = alignof(std::max_align_t);
  std::size_t need = (size + ALIGN - 1) / ALIGN * ALIGN + ALIGN;
  std::size_t at = arenaUsed.fetch_add(need);
  if (at + need > sizeof arena) return nullptr;
  std::memcpy(arena + at, &size, sizeof size);  // the size, for realloc
  return arena + at + ALIGN;
}

__attribute__((tls_model("initial-exec"))) thread_local bool resolving = false;
__attribute__((tls_model("initial-exec"))) thread_local bool armed = false;
// Set while the bookkeeping runs, whose own allocations (the unwinder's) pass untouched.
__attribute__((tls_model("initial-exec"))) thread_local bool busy = false;

struct Bookkeeping {
  Bookkeeping() { busy = true; }
  ~Bookkeeping() { busy = false; }
};

void resolveNext() {
  if (nextFree != nullptr) return;
  resolving = true;
  nextMalloc = reinterpret_cast<MallocFunction>(dlsym(RTLD_NEXT, "malloc"));
  nextCalloc = reinterpret_cast<CallocFunction>(dlsym(RTLD_NEXT, "calloc"));
  nextRealloc = reinterpret_cast<ReallocFunction>(dlsym(RTLD_NEXT, "realloc"));
  nextFree = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "free"));
  resolving = false;
}

// The module's code: up to a few executable segments of one loaded file.
struct CodeRange {
  std::uintptr_t begin, end;
};
CodeRange moduleCode[4];
std::atomic<int> moduleRanges{0};

bool fromModule(const void *caller) {
  auto address = reinterpret_cast<std::uintptr_t>(caller);
  for (int i = 0, n = moduleRanges.load(); i < n; ++i)
    if (address >= moduleCode[i].begin && address < moduleCode[i].end) return true;
  return false;
}

// The plan and the counters of the armed span.
Plan plan;
CodeRange sparedCode[8];
int sparedRanges = 0;
std::atomic<unsigned long> countedCalls{0};
std::atomic<unsigned long> injectedFailures{0};
std::atomic<const void *> firstFailedCaller{nullptr};

// A few return addresses of an allocation's stack, the allocator's own frame left out.
constexpr int STACK_DEPTH = 12;
struct Stack {
  void *frames[STACK_DEPTH];
  int depth;
};

Stack stackHere() {
  void *frames[STACK_DEPTH + 1];
  Stack stack{};
  int depth = backtrace(frames, STACK_DEPTH + 1);
  for (int i = 1; i < depth; ++i) stack.frames[stack.depth++] = frames[i];
  return stack;
}

Stack firstFailedStack;

// Blocks allocated while armed: open addressing over a fixed table, with tombstones.
struct Tracked {
  const void *address;  // null: never used; TOMBSTONE: freed
  std::size_t size;
  const void *caller;
  bool module;
  Stack stack;
};
constexpr std::size_t TABLE_SIZE = 1 << 16;
const void *const TOMBSTONE = reinterpret_cast<const void *>(1);
Tracked table[TABLE_SIZE];
std::atomic<std::size_t> trackedCount{0};
std::atomic<bool> tableOverflow{false};
std::atomic_flag tableLock = ATOMIC_FLAG_INIT;

// The text that freed blocks are searched for, and what the search found.
char secret[256];
std::size_t secretLength = 0;
std::atomic<unsigned long> unwipedModuleFrees{0};
std::atomic<unsigned long> unwipedOtherFrees{0};

struct TableGuard {
  TableGuard() {
    while (tableLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TableGuard() { tableLock.clear(std::memory_order_release); }
};

std::size_t slotOf(const void *address) {
  auto key = reinterpret_cast<std::uintptr_t>(address);
  return (key >> 4 ^ key >> 20) & (TABLE_SIZE - 1);
}

void track(const void *address, std::size_t size, const void *caller, bool module) {
  Stack stack = stackHere();
  TableGuard guard;
  for (std::size_t probe = 0, slot = slotOf(address); probe < TABLE_SIZE;
       ++probe, slot = (slot + 1) & (TABLE_SIZE - 1)) {
    if (table[slot].address == nullptr || table[slot].address == TOMBSTONE) {
      table[slot] = {address, size, caller, module, stack};
      ++trackedCount;
      return;
    }
  }
  tableOverflow = true;
}

// Forgets the block; it still holds its bytes, for the secret search.
void untrack(const void *address) {
  if (trackedCount.load() == 0) return;
  TableGuard guard;
  for (std::size_t probe = 0, slot = slotOf(address); probe < TABLE_SIZE;
       ++probe, slot = (slot + 1) & (TABLE_SIZE - 1)) {
    if (table[slot].address == nullptr) return;
    if (table[slot].address != address) continue;
    if (secretLength != 0 && memmem(address, table[slot].size, secret, secretLength) != nullptr)
      ++(table[slot].module ? unwipedModuleFrees : unwipedOtherFrees);
    table[slot].address = TOMBSTONE;
    --trackedCount;
    return;
  }
}

bool spared() {
  if (sparedRanges == 0) return false;
  Stack stack = stackHere();
  for (int i = 0; i < stack.depth; ++i) {
    auto address = reinterpret_cast<std::uintptr_t>(stack.frames[i]);
    for (int r = 0; r < sparedRanges; ++r)
      if (address >= sparedCode[r].begin && address < sparedCode[r].end) return true;
  }
  return false;
}

// Whether this allocation fails; counts it when the plan counts it.
bool failsNow(const void *caller) {
  if (plan.scope == Scope::Module && !fromModule(caller)) return false;
  if (spared()) return false;
  unsigned long number = ++countedCalls;
  bool fail = plan.failAt != 0 && (number == plan.failAt ||
                                   (plan.failure == Failure::FromThenOn && number > plan.failAt));
  if (!fail) return false;
  if (++injectedFailures == 1) {
    firstFailedCaller = caller;
    firstFailedStack = stackHere();
  }
  errno = ENOMEM;
  return true;
}

std::string fileOf(const void *address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "?";
  const char *slash = std::strrchr(info.dli_fname, '/');
  return slash != nullptr ? slash + 1 : info.dli_fname;
}

std::vector<std::string> namesOf(const Stack &stack) {
  std::vector<std::string> names;
  for (int i = 0; i < stack.depth; ++i) {
    Dl_info info{};
    if (dladdr(stack.frames[i], &info) != 0 && info.dli_sname != nullptr)
      names.emplace_back(info.dli_sname);
    else
      names.push_back(fileOf(stack.frames[i]));
  }
  return names;
}

// Appends the executable segments of a loaded file to `ranges`, at most `capacity` in all.
int addCode(const dl_phdr_info *info, CodeRange *ranges, int count, int capacity) {
  for (int i = 0; i < info->dlpi_phnum && count < capacity; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
    std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    ranges[count++] = {begin, begin + header.p_memsz};
  }
  return count;
}

int findModule(dl_phdr_info *info, std::size_t, void *data) {
  const char *wanted = static_cast<const char *>(data);
  std::size_t nameLength = std::strlen(info->dlpi_name), wantedLength = std::strlen(wanted);
  if (nameLength < wantedLength ||
      std::strcmp(info->dlpi_name + nameLength - wantedLength, wanted) != 0)
    return 0;
  moduleRanges = addCode(info, moduleCode, 0, 4);
  return 1;
}

int addSpared(dl_phdr_info *info, std::size_t, void *data) {
  const char *prefix = static_cast<const char *>(data);
  const char *slash = std::strrchr(info->dlpi_name, '/');
  const char *base = slash != nullptr ? slash + 1 : info->dlpi_name;
  if (std::strncmp(base, prefix, std::strlen(prefix)) == 0)
    sparedRanges = addCode(info, sparedCode, sparedRanges, 8);
  return 0;
}

}  // namespace

bool setModule(const char *fileName) {
  // The first backtrace loads the unwinder, which allocates: not inside an armed malloc.
  stackHere();
  moduleRanges = 0;
  dl_iterate_phdr(findModule, const_cast<char *>(fileName));
  return moduleRanges.load() > 0;
}

Armed::Armed(const Plan &armedPlan) {
  plan = armedPlan;
  sparedRanges = 0;
  for (const char *const *name = plan.spared; name != nullptr && *name != nullptr; ++name)
    dl_iterate_phdr(addSpared, const_cast<char *>(*name));
  countedCalls = 0;
  injectedFailures = 0;
  firstFailedCaller = nullptr;
  firstFailedStack = {};
  armed = true;
}

Armed::~Armed() { armed = false; }

Paused::Paused() : wasArmed_(armed) { armed = false; }
Paused::~Paused() { armed = wasArmed_; }

unsigned long counted() { return countedCalls.load(); }
unsigned long injected() { return injectedFailures.load(); }
std::string firstFailureCaller() { return fileOf(firstFailedCaller.load()); }

std::vector<std::string> firstFailureStack() {
  Paused paused;
  return namesOf(firstFailedStack);
}

std::vector<LiveBlock> liveBlocks() {
  // Copied under the lock into static storage: a vector growing there would free, and a
  // free takes the same lock.
  static Tracked snapshot[TABLE_SIZE];
  std::size_t count = 0;
  {
    TableGuard guard;
    for (const Tracked &entry : table)
      if (entry.address != nullptr && entry.address != TOMBSTONE) snapshot[count++] = entry;
  }
  Paused paused;
  std::vector<LiveBlock> blocks;
  if (tableOverflow) blocks.push_back({nullptr, 0, "(more blocks than the table holds)", {}});
  for (std::size_t i = 0; i < count; ++i)
    blocks.push_back({snapshot[i].address, snapshot[i].size, fileOf(snapshot[i].caller),
                      namesOf(snapshot[i].stack)});
  return blocks;
}

void forgetLiveBlocks() {
  TableGuard guard;
  std::memset(static_cast<void *>(table), 0, sizeof table);
  trackedCount = 0;
  tableOverflow = false;
}

void watchForSecret(const std::string &text) {
  TableGuard guard;
  secretLength = text.size() < sizeof secret ? text.size() : 0;
  std::memcpy(secret, text.data(), secretLength);
  unwipedModuleFrees = 0;
  unwipedOtherFrees = 0;
}

UnwipedFrees unwipedSecretFrees() { return {unwipedModuleFrees.load(), unwipedOtherFrees.load()}; }

}  // namespace ostrel::testbed::allocator

using namespace ostrel::testbed::allocator;

extern "C" {

void *malloc(std::size_t size) {
  if (resolving) return arenaAllocate(size);
  resolveNext();
  if (!armed || busy) return nextMalloc(size);
  Bookkeeping bookkeeping;
  const void *caller = __builtin_return_address(0);
  if (failsNow(caller)) return nullptr;
  void *block = nextMalloc(size);
  if (block != nullptr) track(block, size, caller, fromModule(caller));
  return block;
}

void *calloc(std::size_t count, std::size_t size) {
  if (resolving) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return arenaAllocate(count * size);  // the arena is zero and never reused
  }
  resolveNext();
  if (!armed || busy) return nextCalloc(count, size);
  Bookkeeping bookkeeping;
  const void *caller = __builtin_return_address(0);
  if (failsNow(caller)) return nullptr;
  void *block = nextCalloc(count, size);
  if (block != nullptr) track(block, count * size, caller, fromModule(caller));
  return block;
}

void *realloc(void *old, std::size_t size) {
  if (old != nullptr && inArena(old)) {
    std::size_t oldSize;
    std::memcpy(&oldSize, static_cast<unsigned char *>(old) - alignof(std::max_align_t),
                sizeof oldSize);
    void *block = malloc(size);
    if (block != nullptr) std::memcpy(block, old, oldSize < size ? oldSize : size);
    return block;
  }
  if (resolving) return arenaAllocate(size);
  resolveNext();
  if (!armed || busy) {
    if (old != nullptr) untrack(old);
    return nextRealloc(old, size);
  }
  Bookkeeping bookkeeping;
  const void *caller = __builtin_return_address(0);
  if (failsNow(caller)) return nullptr;  // the old block stays as it was
  if (old != nullptr) untrack(old);
  void *block = nextRealloc(old, size);
  if (block != nullptr) track(block, size, caller, fromModule(caller));
  return block;
}

void free(void *block) {
  if (block == nullptr || inArena(block)) return;
  resolveNext();
  untrack(block);
  nextFree(block);
}

}  // extern "C"

// The C++ allocation functions go through the same malloc and free: a sanitizer would
// otherwise serve them itself, out of the count.
void *operator new(std::size_t size) {
  void *block = malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return malloc(size != 0 ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return malloc(size != 0 ? size : 1);
}
void operator delete(void *block) noexcept { free(block); }
void operator delete[](void *block) noexcept { free(block); }
void operator delete(void *block, std::size_t) noexcept { free(block); }
void operator delete[](void *block, std::size_t) noexcept { free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { free(block); }
