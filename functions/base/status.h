// The module's own failure status.
#pragma once

#include <cstdint>

namespace ZYL {

// The 32-bit pattern 0x80004005 read as a signed 32-bit number: a plain
// 0x80004005L would be positive in a 64-bit long and read as success.
inline constexpr long E_FAIL = static_cast<std::int32_t>(0x80004005u);
static_assert(E_FAIL < 0 && E_FAIL == -2147467259L);

}  // namespace ZYL
