// zylhost serve: a host process whose nodes answer calls from every host on
// its NATS servers, until SIGTERM or SIGINT; then it stops gracefully.
#pragma once

#include "host/zylhost/command_line.h"

namespace zylhost {

// Runs until the signal; 0 after a graceful stop, 2 when the network cannot
// start (one line on standard error saying why).
int Serve(const CommandLine& line);

}  // namespace zylhost
