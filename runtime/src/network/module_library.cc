// Loading the module with dlopen and finding its exports by name.
#include "network/module_library.h"

#include <dlfcn.h>

namespace zylruntime {

std::unique_ptr<ModuleLibrary> ModuleLibrary::Open(const std::string& path, const std::string& name,
                                                   std::string* error) {
  // RTLD_NOW binds the module's undefined function symbols here, so an unresolved one fails the
  // load instead of a later call; RTLD_LOCAL keeps its exports from resolving symbols in libraries
  // loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // glibc keeps dlerror's text per thread, so the call is safe here.
    if (error) *error = dlerror();  // NOLINT(concurrency-mt-unsafe)
    return nullptr;
  }
  // Owns the handle from here on, so the early return below also closes it.
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary(handle, name));
  library->create_pool_data_ = reinterpret_cast<PoolDataFactory>(library->Symbol("CPD_" + name));
  library->delete_pool_data_ = reinterpret_cast<PoolDataDeleter>(library->Symbol("DPD_" + name));
  if (library->create_pool_data_ == nullptr || library->delete_pool_data_ == nullptr) {
    if (error) *error = "module " + path + " has no CPD_" + name + " and DPD_" + name;
    return nullptr;
  }
  return library;
}

// May unmap the module's code, so objects made by its factories and pointers to its exports must
// be out of use first.
ModuleLibrary::~ModuleLibrary() { dlclose(handle_); }

void* ModuleLibrary::Symbol(const std::string& symbol) const {
  return dlsym(handle_, symbol.c_str());
}

bool ModuleLibrary::FindFunction(const std::string& function, int version, Factory* factory,
                                 Deleter* deleter) const {
  // Name and version join without a separator: module "Math", function "Add", version 12 looks up
  // CFI_Math_Add12 and DFI_Math_Add12.
  const std::string suffix = name_ + "_" + function + std::to_string(version);
  *factory = reinterpret_cast<Factory>(Symbol("CFI_" + suffix));
  *deleter = reinterpret_cast<Deleter>(Symbol("DFI_" + suffix));
  // Both outputs are already overwritten, even on false, when one of them may still be non-null.
  return *factory != nullptr && *deleter != nullptr;
}

}  // namespace zylruntime
