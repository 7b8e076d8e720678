// The module's exported entry points: a factory and a deleter per row of the
// function table, the pool-data pair and the marker. Nothing else is exported.
// The factories and CPD_ZYLUtilities throw what the host expects of them, an
// allocation failure as std::bad_alloc (and what GetPoolData or the random
// seed throws), and never return null; the deleters, DPD_ZYLUtilities and the
// marker throw nothing and accept null.
#include "module/factory.h"
#include "module/function_classes.h"
#include "module/pool_data.h"

#define ZYL_EXPORT extern "C" __attribute__((visibility("default")))

#define ZYL_FUNCTION(name, version, Class)                                                      \
  ZYL_EXPORT ZYL::FunctionInterface* CFI_ZYLUtilities_##name##version(ZYL::Node* node) {        \
    return ZYL::Create<ZYL::Class>(node);                                                       \
  }                                                                                             \
  ZYL_EXPORT void DFI_ZYLUtilities_##name##version(ZYL::FunctionInterface* function) noexcept { \
    delete function;                                                                            \
  }
#include "module/functions.def"

ZYL_EXPORT void* CPD_ZYLUtilities() { return new UtilitiesPoolData(); }

ZYL_EXPORT void DPD_ZYLUtilities(void* pool_data) noexcept {
  delete static_cast<UtilitiesPoolData*>(pool_data);
}

ZYL_EXPORT int TRELLANO_VUXA_INTERNAL_ZYLUtilities() noexcept { return 1; }
