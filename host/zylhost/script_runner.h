// zylhost run: a script of JSON lines, run in order on one network.
//   {"call":NAME,"version":N,"args":{…},"node":"main"}  version, args and node
//                                                       may be left out
//   {"sleep":MS}
#pragma once

#include "host/zylhost/answer_output.h"
#include "host/zylhost/input_files.h"
#include "zylruntime/network.h"

namespace zylhost {

class Interruption;

// Runs `script` line by line; writes each call's answer line (with "node") to
// `out` once the call has ended, waiting at most `timeout_ms` for it
// (negative: no limit). Blank lines are skipped. What cannot be used (a bad
// line, with its number; a script that cannot be read; inputs a function will
// ignore, as warnings) is said on standard error. A signal that
// `interruption` hears ends the script after the call it cut. Returns the
// exit status: 0 at the end of the script, 2 after a bad line or a failed
// read, 4 when `out` fails, 128 + the signal.
int RunScript(LineReader& script, zylruntime::Network& network, int timeout_ms, AnswerOutput& out,
              Interruption* interruption);

}  // namespace zylhost
