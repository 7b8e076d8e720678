// Functions over text values. Positions and lengths count characters.
#pragma once

#include "ZYLCommandBinder.h"

namespace ZYL {

#define ZYL_EMPTY_FUNCTION(Class)                                     \
  class Class final : public FunctionInterface {                      \
   public:                                                            \
    long OnCall(const Parameters& inputs, Channel& channel) override; \
  }

// "concat": "string1" followed by "string2".
ZYL_EMPTY_FUNCTION(StringConcat);
// "contains": whether "search" occurs in "string"; "index": where it first
// does, only when it does.
ZYL_EMPTY_FUNCTION(StringContains);
// "startWith": whether "value" begins with "start".
ZYL_EMPTY_FUNCTION(StringStartWith);
// "endWith": whether "value" ends with "end", wherever else "end" occurs.
ZYL_EMPTY_FUNCTION(StringEndWith);
// "before" and "after": "string" cut at the first "delimiter", which belongs
// to neither; "before" is the whole string when there is none.
ZYL_EMPTY_FUNCTION(StringSplit);

#undef ZYL_EMPTY_FUNCTION

}  // namespace ZYL
