// serve's operator side (its log lines, Prometheus metrics and their HTTP
// server, readiness) is a library of its own, loaded only by `serve`, so that
// a call does not load what it never uses.
#pragma once

#include "host/zylhost/command_line.h"

namespace zylhost {

// Serve(line) from the library beside this one; 2 with one line on standard
// error when it cannot be loaded.
int ServeFromLibrary(const CommandLine& line);

}  // namespace zylhost

extern "C" {
// Defined by the serve library.
int ZylhostServe(const zylhost::CommandLine* line);
}
