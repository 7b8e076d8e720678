// zylhost run: a script of JSON lines, run in order on one network.
//   {"call":NAME,"version":N,"args":{…},"node":"main"}  version, args and node
//                                                       may be left out
//   {"sleep":MS}
#pragma once

#include <iosfwd>

#include "zylruntime/network.h"

namespace zylhost {

// Runs `script` line by line; prints each call's answer line (with "node") on
// `out` once the call has ended, waiting at most `timeout_ms` for it
// (negative: no limit). Blank lines are skipped. A bad line is reported on
// `err` with its line number and ends the script. Returns 0 at the end of the
// script, 2 after a bad line.
int RunScript(std::istream& script, zylruntime::Network& network, int timeout_ms, std::ostream& out,
              std::ostream& err);

}  // namespace zylhost
