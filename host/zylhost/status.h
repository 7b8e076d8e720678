// `zylhost --nats URL status`: every live serving process of the cluster,
// from the services protocol's STATS answers.
#pragma once

#include "host/zylhost/command_line.h"

namespace zylhost {

// Prints the table (or --json's line); exit status 0 when some process
// answered, kNoAnswer when none did, kUnusable when no server took the
// connection.
int Status(const CommandLine& line);

}  // namespace zylhost
