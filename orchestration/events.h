// zylEmit and zylStop: functions that act on the call and on the node rather
// than compute a value.
#pragma once

#include "ZYLCommandBinder.h"

namespace ZYL {

// An empty record, after the event "ZYLUtilitiesEvent" carrying the record
// "arguments"; no answer at all when "arguments" is not a record or the event
// is refused.
class Emit final : public FunctionInterface {
 public:
  explicit Emit(Node* node) : node_(node) {}
  long OnCall(const Parameters& inputs, Channel& channel) override;

 private:
  Node* const node_;
};

// An empty record; then the node begins to stop.
class Stop final : public FunctionInterface {
 public:
  explicit Stop(Node* node) : node_(node) {}
  long OnCall(const Parameters& inputs, Channel& channel) override;

 private:
  Node* const node_;
};

}  // namespace ZYL
