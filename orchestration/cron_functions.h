// zylStartCron and zylStopCron: periodic calls on the own node, by job name.
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// An empty record once a job named "cronJobName" calls "function" in
// "version" every "delayInSeconds"; the error {"error": "cronJobName NAME
// already exists"} when that name is taken.
class StartCron final : public Function {
 public:
  static constexpr bool kUsesPoolData = true;
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// An empty record, after ending the job named "cronJobName", if any: its
// name is free again at once.
class StopCron final : public Function {
 public:
  static constexpr bool kUsesPoolData = true;
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

}  // namespace ZYL
