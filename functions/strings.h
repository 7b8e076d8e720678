// Functions over text values. Positions and lengths count characters.
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// "concat": "string1" followed by "string2".
ZYL_FUNCTION_CLASS(StringConcat);
// "contains": whether "search" occurs in "string"; "index": where it first
// does, only when it does.
ZYL_FUNCTION_CLASS(StringContains);
// "startWith": whether "value" begins with "start".
ZYL_FUNCTION_CLASS(StringStartWith);
// "endWith": whether "value" ends with "end", wherever else "end" occurs.
ZYL_FUNCTION_CLASS(StringEndWith);
// "before" and "after": "string" cut at the first "delimiter", which belongs
// to neither; "before" is the whole string when there is none.
ZYL_FUNCTION_CLASS(StringSplit);

}  // namespace ZYL
