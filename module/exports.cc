// The module's exported entry points: a factory and a deleter per row of the
// function table, the pool-data pair and the marker. Nothing else is exported,
// and nothing is thrown into the host: a failure is a null object.
#include "module/factory.h"
#include "module/function_classes.h"
#include "module/pool_data.h"

#define ZYL_EXPORT extern "C" __attribute__((visibility("default")))

#define ZYL_FUNCTION(name, version, Class)                                                        \
  ZYL_EXPORT ZYL::FunctionInterface* CFI_ZYLUtilities_##name##version(ZYL::Node* node) noexcept { \
    return ZYL::Create<ZYL::Class>(node);                                                         \
  }                                                                                               \
  ZYL_EXPORT void DFI_ZYLUtilities_##name##version(ZYL::FunctionInterface* function) noexcept {   \
    delete function;                                                                              \
  }
#include "module/functions.def"

// Null when the pool data cannot be made (no memory, no random device): the
// host then has no pool data for the node, and the factories make nothing.
ZYL_EXPORT void* CPD_ZYLUtilities() noexcept {
  try {
    return new UtilitiesPoolData();
  } catch (...) {
    return nullptr;
  }
}

ZYL_EXPORT void DPD_ZYLUtilities(void* pool_data) noexcept {
  delete static_cast<UtilitiesPoolData*>(pool_data);
}

ZYL_EXPORT int TRELLANO_VUXA_INTERNAL_ZYLUtilities() noexcept { return 1; }
