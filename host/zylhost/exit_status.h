// zylhost's exit statuses; a signal that ends it gives 128 + its number.
#pragma once

namespace zylhost {

inline constexpr int kDone = 0;          // a success answer; run: the script ran to its end
inline constexpr int kErrorAnswer = 1;   // an error or zylError answer
inline constexpr int kUnusable = 2;      // a command line, function, ARGS or script unusable
inline constexpr int kNoAnswer = 3;      // no answer came
inline constexpr int kOutputFailed = 4;  // standard output or the trace file not written
// No NATS server reached at the start: kNoServerStatus (69), as zylsimserver.

}  // namespace zylhost
