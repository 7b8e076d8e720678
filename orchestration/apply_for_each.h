// zylApplyForEach: one function fanned out over an array of records.
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// "successes" and, when there are any, "errors": the answers of "function" in
// "version" called once per record of "inputs", each on a node selected from
// "pool" (waiting up to "timeout"), collected in the order they came. The calls
// all go out at once; the answer follows when every one has been answered.
// Opt-in: "withIndex" answers in input order with each record's element
// number, "maxInFlight" bounds the calls outstanding (the rest go out as
// answers come), "retry" sends again an element whose call certainly never ran.
class ApplyForEach final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

}  // namespace ZYL
