// Starting again on jemalloc.
#include "host/zylhost/allocator.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zylhost {

namespace {

// Set for the new start: the LD_PRELOAD to put back (with a leading "=", so
// that an empty one differs from none).
constexpr char kSwitched[] = "ZYL_ALLOCATOR_SWITCHED";

// Below this many elements a fan-out ends before a second start pays off
// (about 4 us saved per element, a start costs some milliseconds).
constexpr std::size_t kElementsWorthASwitch = 2000;

char** arguments = nullptr;
bool switched = false;

}  // namespace

// The environment is read and written here alone, before any thread starts.
// NOLINTBEGIN(concurrency-mt-unsafe)

void KeepArguments(char** argv) {
  arguments = argv;
  const char* previous = std::getenv(kSwitched);
  if (previous == nullptr) return;
  switched = true;
  if (previous[0] == '=') {
    setenv("LD_PRELOAD", previous + 1, 1);
  } else {
    unsetenv("LD_PRELOAD");
  }
  unsetenv(kSwitched);
}

void StartOnScalingAllocator() {
#ifdef ZYL_JEMALLOC_PATH
  if (switched || arguments == nullptr || access(ZYL_JEMALLOC_PATH, R_OK) != 0) return;
  switched = true;  // once, whatever follows
  const char* preload = std::getenv("LD_PRELOAD");
  const std::string previous = preload != nullptr ? std::string("=") + preload : std::string();
  std::string preloads = ZYL_JEMALLOC_PATH;
  if (preload != nullptr && preload[0] != '\0') preloads += std::string(":") + preload;
  if (setenv(kSwitched, previous.c_str(), 1) != 0 || setenv("LD_PRELOAD", preloads.c_str(), 1) != 0)
    return;
  // The program's own path, not /proc/self/exe: the process keeps its name.
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length > 0) {
    path[length] = '\0';
    execv(path, arguments);
  }
  // Not started again: as it was.
  KeepArguments(arguments);
  switched = true;
#endif
}

// NOLINTEND(concurrency-mt-unsafe)

bool WorthAScalingAllocator(std::size_t elements) { return elements >= kElementsWorthASwitch; }

}  // namespace zylhost
