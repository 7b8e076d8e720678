// zylhost --trace: one JSON line on standard error per call between nodes,
// written when its answer comes.
#pragma once

#include "zylruntime/network.h"

namespace zylhost {

// {"time":"2026-01-31T12:00:00.000Z","caller":…,"callee":…,"function":…,
//  "version":…,"answer":KIND}; whole lines, whatever the threads.
zylruntime::TraceHook TraceToStandardError();

}  // namespace zylhost
