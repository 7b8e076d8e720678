// zylEmit and zylStop: functions that act on the call and on the node rather
// than compute a value.
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// An empty record, after the event "ZYLUtilitiesEvent" carrying the record
// "arguments"; no answer at all when "arguments" is not a record or the event
// is refused.
ZYL_NODE_FUNCTION_CLASS(Emit);

// An empty record; then the node begins to stop.
ZYL_NODE_FUNCTION_CLASS(Stop);

}  // namespace ZYL
