// One node of the in-process network: it owns the module's pool data and one
// object per function, and runs calls of them.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "network/module_library.h"
#include "oz/node_id.h"
#include "zyl/node.h"
#include "zylplatform/channel_sink.h"
#include "zylplatform/network.h"

namespace zylplatform {

// What node ids point at: the node's status, shared with every id filled
// with it, so that an id outlives its node safely.
class NodeHandle final : public OZ::NodeRef {
 public:
  static constexpr long kRunning = 1;
  static constexpr long kStopping = 2;
  explicit NodeHandle(std::string name) : name_(std::move(name)) {}
  long Status() const override { return status_.load(std::memory_order_acquire); }
  void SetStatus(long status) { status_.store(status, std::memory_order_release); }
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  std::atomic<long> status_{kRunning};
};

class LocalNode final : public ZYL::Node {
 public:
  // Creates the pool data, then the function objects, through the exports.
  LocalNode(const ModuleLibrary& library, const std::vector<FunctionName>& functions,
            std::string name, std::string pool);
  // Deletes the function objects, then the pool data, through the exports.
  ~LocalNode() override;

  const std::string& name() const { return handle_->name(); }
  const std::string& pool() const { return pool_; }
  const std::shared_ptr<NodeHandle>& handle() const { return handle_; }

  // Runs one call on the calling thread; negative when the function is unknown.
  long Invoke(const std::string& function, int version, const ZYL::Parameters& inputs,
              std::shared_ptr<ChannelSink> sink);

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

  const ModuleLibrary& library_;
  const std::string pool_;
  const std::shared_ptr<NodeHandle> handle_;
  void* pool_data_ = nullptr;
  std::map<std::pair<std::string, int>, Function> functions_;
};

}  // namespace zylplatform
