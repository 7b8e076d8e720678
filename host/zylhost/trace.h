// zylhost --trace: one JSON line on standard error per call between nodes,
// written when its answer comes.
#pragma once

#include <chrono>
#include <string>

#include "zyl/parameters.h"
#include "zylruntime/network.h"

namespace zylhost {

// {"time":"2026-01-31T12:00:00.000Z","caller":…,"callee":…,"function":…,
//  "version":…,"answer":KIND[,"code":…][,"text":…],"durationMs":…}, with the
// code and text of whatever was not a success; whole lines, whatever the
// threads.
zylruntime::TraceHook TraceToStandardError();

// Writes into `out` what a trace says of one call besides its names: the
// answer kind and, unless it succeeded, the errorCode and error its caller
// received, as "code" and "text", where they are there.
void WriteOutcome(const zylruntime::CallTrace& call, ZYL::Parameters& out);

// UTC with milliseconds, ISO 8601, as the trace lines and the JSON log have it.
std::string UtcNow();

// Milliseconds from the call until now, to the microsecond.
double MillisecondsSince(std::chrono::steady_clock::time_point started);

}  // namespace zylhost
