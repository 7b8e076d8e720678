// The functions of the shared counter and random numbers. Each keeps a
// borrowed pointer to its node's pool data.
#pragma once

#include "functions/base/function.h"
#include "module/pool_data.h"

namespace ZYL {

// Answers "value": the counter.
ZYL_POOL_FUNCTION_CLASS(GetValue);

// Adds 1 to the counter and answers "value": the counter after it.
ZYL_POOL_FUNCTION_CLASS(Increment);

// Answers "value": a draw in ["min", "max"); an error when min >= max.
ZYL_POOL_FUNCTION_CLASS(Random);

}  // namespace ZYL
