// What the test process holds right now, read from /proc.
#include "testbed/process_resources.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

namespace ostrel::testbed {

// Both functions read /proc afresh on each call and return 0 when it cannot be opened.
std::size_t openDescriptorCount() {
  DIR *directory = opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  std::size_t count = 0;
  while (dirent *entry = readdir(directory))
    if (entry->d_name[0] != '.') ++count;
  closedir(directory);
  return count - 1;
}

std::size_t residentBytes() {
  std::FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  // The second field of statm counts pages, so 300 resident pages of 4096 bytes give 1228800; a
  // line without two numbers gives 0.
  return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace ostrel::testbed
