// What serve's library hands the program that loads it.
#include "host/zylhost/serve.h"
#include "host/zylhost/serve_library.h"

extern "C" int ZylhostServe(const zylhost::CommandLine* line) { return zylhost::Serve(*line); }
