// The function that fetches a resource by HTTP GET from the node's machine.
#pragma once

#include "functions/base/function.h"

namespace ZYL {

// "response": the body at "url", fetched within "timeout" milliseconds; an
// error {"errorCode": the client's code, "error"} when the fetch fails, and no
// answer at all without both inputs.
class HttpGet final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

}  // namespace ZYL
