// One node of the in-process network: it owns the module's pool data and one
// object per function, runs calls of them on its workers, and makes calls to
// other nodes for the module.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/call_sinks.h"
#include "network/call_task.h"
#include "network/module_library.h"
#include "network/node_handle.h"
#include "network/worker_pool.h"
#include "zyl/node.h"
#include "zylplatform/channel_sink.h"
#include "zylruntime/network.h"

namespace zylruntime {

class Directory;

class LocalNode final : public ZYL::Node {
 public:
  // Creates the pool data, then the function objects, through the exports;
  // what they throw ends that and shows in load_failure(). `directory` and
  // `trace` outlive the node.
  LocalNode(const ModuleLibrary& library, const std::vector<FunctionName>& functions,
            std::string name, std::string pool, Directory& directory, const TraceHook* trace);
  // Stops, waits for the workers, and deletes what the module made.
  ~LocalNode() override;

  const std::string& name() const { return handle_->name(); }
  const std::string& pool() const { return pool_; }
  const std::shared_ptr<NodeHandle>& handle() const { return handle_; }
  // Empty once the module has made the pool data and every function object;
  // otherwise which export threw and what, and the node is not to be used:
  // it deletes what was made when it goes.
  const std::string& load_failure() const { return load_failure_; }

  // A host's call: runs on a worker; the future receives what OnCall
  // returned, or kCallRefused when the node is not running or the call was
  // not run. `hooks` hear of it on the worker first.
  std::future<long> Start(const std::string& function, int version, const ZYL::Parameters& inputs,
                          std::shared_ptr<ChannelSink> sink, HostCallHooks hooks = {});
  // Waits until the node has deleted its function objects and pool data;
  // false on time-out (negative: no limit).
  bool WaitUntilTornDown(int timeout_ms);
  // Waits for the workers to end. REQUIRES: stopping; not on a worker.
  void JoinWorkers() { workers_.Join(); }

  // ZYL::Node
  void* GetPoolData(const VelUnicodeString& key) const override;
  ZYL::Parameters CreateParameters() const override;
  long Select(const VelUnicodeString& pool, OZ::NodeId& id,
              const OZ::Criterion& criterion) override;
  long SelectMyself(OZ::NodeId& id, const OZ::SelectOptions& options) override;
  long Call(const OZ::NodeId& id, const VelUnicodeString& function, int version,
            const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks,
            const ZYL::CallOptions& options) override;
  long Stop() override;

 private:
  struct Function {
    ZYL::FunctionInterface* object;
    ModuleLibrary::Deleter deleter;
  };
  // Ordered by name, then version; looked up without copying the name.
  struct FunctionOrder {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::string_view, int>(a.first, a.second) <
             std::pair<std::string_view, int>(b.first, b.second);
    }
  };
  using FunctionTable = std::map<std::pair<std::string, int>, Function, FunctionOrder>;

  // What a call of `function` in `version` reaches on this node.
  struct Resolved {
    ZYL::FunctionInterface* object = nullptr;  // null: no such function
    FunctionLabel label;
    int version = 0;  // the one that runs: kOnlyVersion becomes the only one
  };
  Resolved Resolve(const std::string& function, int version) const;
  // The export that makes `function`'s object, or the pool data when null.
  std::string ExportName(const FunctionName* function) const;
  void Run(CallTask& task);
  void TearDown();

  const ModuleLibrary& library_;
  const std::string pool_;
  Directory& directory_;
  const TraceHook* const trace_;
  const std::shared_ptr<NodeHandle> handle_;
  // Constant after construction; the objects are deleted by TearDown, the
  // table itself stays (nothing looks an object up once the node stops).
  void* pool_data_ = nullptr;
  FunctionTable functions_;
  std::string load_failure_;

  std::mutex torn_down_mutex_;
  std::condition_variable torn_down_changed_;
  bool torn_down_ = false;  // guarded by torn_down_mutex_

  // Last: the workers end before anything they use.
  WorkerPool workers_;
};

}  // namespace zylruntime
