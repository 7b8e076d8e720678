// What the directory and the nodes ask of the network across hosts, when
// there is one: the live remote members of a pool, and calls to them. The
// network across hosts (remote/) implements it; nothing here knows how.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelUnicodeString.h"
#include "oz/node_id.h"
#include "zyl/callbacks.h"
#include "zyl/parameters.h"
#include "zylplatform/channel_sink.h"
#include "zylruntime/network.h"
#include "zylruntime/remote_options.h"

namespace zylruntime {

class Directory;

using LiveMembers = std::vector<std::shared_ptr<const OZ::NodeRef>>;

class RemoteHooks {
 public:
  virtual ~RemoteHooks() = default;
  // The selectable remote members of `pool`, always in the same order, as
  // one snapshot that is never changed (never null): Select takes it once
  // per element, at a cost that does not grow with the pool. Called under
  // the directory's lock: must not call into the directory.
  virtual std::shared_ptr<const LiveMembers> Live(const std::string& pool) = 0;
  // Before a Select, outside the directory's lock: the first time, a
  // process that did not listen yet starts to and waits until every live
  // host has answered, as a caller does at its start; then nothing.
  virtual void Discover() = 0;
  // ZYL::Node::Call for an id that no local node filled: kCallRefused for
  // an id no remote member filled either, else accepted and answered. Once
  // `parent` (the call that made it, if any) is interrupted, the callee is
  // told to give the call up.
  virtual long Call(const std::string& caller, std::weak_ptr<const zylplatform::ChannelSink> parent,
                    const OZ::NodeId& id, const VelUnicodeString& function, int version,
                    const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks) = 0;
};

// The network across hosts as the network of a host holds it.
class RemoteHost : public RemoteHooks {
 public:
  // Whether node `node` of `pool` may be served: both names fit a subject.
  virtual bool MayServe(const std::string& node, const std::string& pool) const = 0;
  // A node was added: announced at the next heartbeat tick, not period.
  virtual void NodeAdded() {}
  // A host's own call to node "host/node" elsewhere; none when `label` names
  // no remote node known now.
  virtual std::optional<std::future<long>> StartHostCall(
      const std::string& label, const std::string& function, int version,
      const ZYL::Parameters& inputs, const std::shared_ptr<zylplatform::ChannelSink>& sink) = 0;
  // 0 unknown, 1 live, 2 stopped or gone.
  virtual long NodeStatus(const std::string& label) const = 0;
  // Why `label` is unknown, when its host was seen and is gone ("host B's
  // last heartbeat was 3.2 s ago"); empty otherwise.
  virtual std::string WhyUnknown(const std::string& label) const = 0;
  // Waits up to `timeout_ms` until node `label` is known.
  virtual bool WaitForNode(const std::string& label, int timeout_ms) = 0;
  // After this host's nodes stopped: a last heartbeat that shows them
  // stopped, the waiting calls settled, the answers let out, then closed.
  virtual void Shutdown() = 0;
  virtual RemoteStats Stats() const = 0;
};

// Joins the servers of `options` (defined by the network across hosts);
// null with `error` set. `directory` and `trace` outlive the result, whose
// Shutdown comes before the directory's nodes go.
std::unique_ptr<RemoteHost> JoinRemote(const RemoteOptions& options, Directory& directory,
                                       const TraceHook* trace, std::string* error);

}  // namespace zylruntime
