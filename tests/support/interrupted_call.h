// Calls that another thread interrupts while they run, timed from the
// interruption.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "OZKernel.h"
#include "recording_channel.h"

namespace zyltest {

struct InterruptedCall {
  CallResult result;
  std::chrono::steady_clock::duration took;   // from the call to its return
  std::chrono::steady_clock::duration after;  // from the interruption to the return
};

// Calls `function` with `inputs` (a JSON object text) and interrupts the call
// `delay_ms` milliseconds in. The channel is released before return.
inline InterruptedCall RunInterrupted(ZYL::FunctionInterface& function, const std::string& inputs,
                                      int delay_ms) {
  using Clock = std::chrono::steady_clock;
  InterruptedCall call;
  call.result.sink = std::make_shared<RecordingSink>();
  const ZYL::Parameters record = Record(inputs);
  Clock::time_point interrupted_at;
  const Clock::time_point start = Clock::now();
  std::thread interrupter([&call, &interrupted_at, delay_ms] {
    OZ::sleep(delay_ms);
    interrupted_at = Clock::now();
    call.result.sink->interrupted = true;
  });
  {
    ZYL::Channel channel = zylplatform::MakeChannel(call.result.sink);
    call.result.status = function.OnCall(record, channel);
  }
  const Clock::time_point ended = Clock::now();
  interrupter.join();
  call.took = ended - start;
  call.after = ended - interrupted_at;
  return call;
}

}  // namespace zyltest
