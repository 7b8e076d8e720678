// zylStartCron and zylStopCron: periodic calls on the own node, by job name.
#pragma once

#include "functions/base/function.h"
#include "module/pool_data.h"

namespace ZYL {

// An empty record once a job named "cronJobName" calls "function" in
// "version" every "delayInSeconds"; the error {"error": "cronJobName NAME
// already exists"} when that name is taken.
class StartCron final : public FunctionInterface {
 public:
  StartCron(Node* node, UtilitiesPoolData* pool) : node_(node), pool_(pool) {}
  long OnCall(const Parameters& inputs, Channel& channel) override;

 private:
  Node* const node_;
  UtilitiesPoolData* const pool_;
};

// An empty record, after asking the job named "cronJobName", if any, to stop.
ZYL_POOL_FUNCTION_CLASS(StopCron);

}  // namespace ZYL
