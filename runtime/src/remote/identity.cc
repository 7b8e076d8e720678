// Host names and incarnations.
#include "remote/identity.h"

#include <unistd.h>

#include <random>

namespace zylruntime::remote {

// Names a process by its machine and by a process id joined to a random number.
std::string MachineName() {
  char name[256] = {};
  // The byte held back keeps a name terminated.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string NewIncarnation() {
  std::random_device random;
  return std::to_string(getpid()) + "x" + std::to_string(random());
}

}  // namespace zylruntime::remote
