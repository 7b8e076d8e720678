// Who a process is on the network across hosts: its host's name and an
// incarnation new for every process.
#pragma once

#include <string>

namespace zylruntime::remote {

// The machine's host name; "localhost" when it has none.
std::string MachineName();

// New for every process: a restarted host's subjects are new, so calls meant
// for its former self find no responders.
std::string NewIncarnation();

}  // namespace zylruntime::remote
