// One call of a module function on a node of zylhost's network, from the
// name on the command line or in a script to the outcome that gets printed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/zylhost/answer_line.h"
#include "host/zylhost/command_line.h"
#include "zylruntime/network.h"
#include "zylruntime/remote_events.h"

namespace zylhost {

class Interruption;
class TraceFile;

// The version a call of `function` means: `version` when the module has it,
// else the one version it has; none when the module has no such function.
std::optional<int> ResolveVersion(const std::string& function, std::optional<int> version);

// "the module has no function NAME [in version V]", with the versions it has
// of NAME or else the nearest names it has, for refusing a call.
std::string NoSuchFunction(const std::string& function, std::optional<int> version);

// The module a command line names: --module, else libZYLUtilities.so in the
// library directory of zylhost's install, or in ../lib beside zylhost (the
// build tree).
std::string ModulePath(const CommandLine& line);

// The network of a command line: the module loaded, the node "main" alone in
// pool "main", and NAME-1..NAME-COUNT in pool NAME for each --pool, with a
// trace on standard error for --trace and into `trace_file` when given (it
// must outlive the network); with --nats, on the NATS servers too, serving
// its nodes to other hosts for `serve`. Null, with `error` set, when the
// module cannot be loaded, the servers cannot be reached, or the module
// throws while a node is made. `progress`, when given, hears of the calls too;
// `events`, of what happens on the NATS servers.
std::unique_ptr<zylruntime::Network> StartNetwork(
    const CommandLine& line, std::string* error, TraceFile* trace_file = nullptr,
    const zylruntime::TraceHook& progress = nullptr,
    std::shared_ptr<zylruntime::RemoteEvents> events = nullptr);

// What StartNetwork's `error` means: the module, or the NATS servers.
std::string StartFailure(const CommandLine& line, const std::string& error);
// The exit status for it: kNoServerStatus when no NATS server was reached,
// kUnusable for everything else a start refuses.
int StartFailureStatus(const std::string& error);

// True when `network` has node `node`, waiting a little for a node of
// another host ("host/node") to be heard of.
bool WaitForNode(zylruntime::Network& network, const std::string& node);
// "no node "B/N"", and why when its host was seen and is gone.
std::string NoNodeText(const zylruntime::Network& network, const std::string& node);

// Calls `function` on `node` and waits for its answer or for its channel's
// release, at most `timeout_ms` (negative: no limit); a call still unanswered
// then is told it is interrupted and ends as "none", with the status OnCall
// returns once it has seen that. A signal that `interruption` hears cuts the
// wait the same way; a call that has not returned Interruption::kCallGrace
// after it ends without a status.
CallOutcome RunCall(zylruntime::Network& network, const std::string& node,
                    const std::string& function, int version, const ZYL::Parameters& inputs,
                    int timeout_ms, Interruption* interruption = nullptr);

}  // namespace zylhost
