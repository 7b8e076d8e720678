// zylhost's executable: says its version by itself, and loads the program
// (libzylhost, with the runtime, the platform library and simdjson, in the
// library folder beside bin/) for everything else. Nothing here may need the
// C++ library: a process that only says its version loads nothing but libc.
#include <dlfcn.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>

namespace {

// Installed, the program is in the library directory (multiarch on Debian);
// in the build tree, in ../lib.
#ifndef ZYL_LIBDIR_FROM_BINDIR
#define ZYL_LIBDIR_FROM_BINDIR "../lib"
#endif

constexpr char kVersion[] = "zylhost " ZYL_VERSION "\n";
constexpr char kInstalled[] = "/" ZYL_LIBDIR_FROM_BINDIR "/" ZYL_PROGRAM_LIBRARY;
constexpr char kInBuildTree[] = "/../lib/" ZYL_PROGRAM_LIBRARY;
constexpr std::size_t kLongest = sizeof(kInstalled) > sizeof(kInBuildTree) ? sizeof(kInstalled)
                                                                           : sizeof(kInBuildTree);

void Complain(const char* what, const char* reason) {
  const char* const parts[] = {"zylhost: ", what, ": ", reason, "\n"};
  for (const char* part : parts) {
    if (write(STDERR_FILENO, part, strlen(part)) < 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Short enough for one write; a failed one is left to the program, which
  // says why.
  if (argc == 2 && strcmp(argv[1], "--version") == 0 &&
      write(STDOUT_FILENO, kVersion, sizeof(kVersion) - 1) ==
          static_cast<ssize_t>(sizeof(kVersion) - 1))
    return 0;

  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - kLongest);
  if (length <= 0) {
    Complain("cannot find its own file", "/proc/self/exe unreadable");
    return 2;
  }
  path[length] = '\0';
  char* slash = strrchr(path, '/');
  if (slash == nullptr) slash = path + length;
  memcpy(slash, kInstalled, sizeof(kInstalled));
  if (access(path, F_OK) != 0) memcpy(slash, kInBuildTree, sizeof(kInBuildTree));
  void* program = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (program == nullptr) {
    Complain("cannot load the program", dlerror());  // NOLINT(concurrency-mt-unsafe): one thread
    return 2;
  }
  using Main = int (*)(int, char**);
  const auto run = reinterpret_cast<Main>(dlsym(program, "ZylhostMain"));
  if (run == nullptr) {
    Complain("cannot start the program", dlerror());  // NOLINT(concurrency-mt-unsafe): one thread
    return 2;
  }
  return run(argc, argv);
}
