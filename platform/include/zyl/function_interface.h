// ZYL::FunctionInterface: the base of every callable function object.
#pragma once

namespace ZYL {

class Parameters;
class Channel;

class FunctionInterface {
 public:
  FunctionInterface() = default;
  FunctionInterface(const FunctionInterface&) = delete;
  FunctionInterface& operator=(const FunctionInterface&) = delete;
  virtual ~FunctionInterface();

  // Runs one call: reads `inputs`, answers once on `channel` (possibly later,
  // from another thread, through a copy of it) and returns a status for the
  // host, 0 or more on success.
  virtual long OnCall(const Parameters& inputs, Channel& channel) = 0;
};

}  // namespace ZYL
