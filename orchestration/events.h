// zylEmit and zylStop: functions that act on the call and on the node rather
// than compute a value.
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// An empty record, after the event "ZYLUtilitiesEvent" carrying the record
// "arguments"; no answer at all when "arguments" is not a record or the event
// is refused.
class Emit final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// An empty record; then the node begins to stop.
class Stop final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

}  // namespace ZYL
