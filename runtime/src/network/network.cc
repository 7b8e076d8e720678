// The network: the loaded module, its nodes and pools.
#include "zylruntime/network.h"

#include <memory>
#include <mutex>
#include <string>

#include "network/directory.h"
#include "network/local_node.h"
#include "network/module_library.h"
#include "network/remote_hooks.h"
#include "network/remote_library.h"

namespace zylruntime {

namespace {

class LocalNetwork final : public Network {
 public:
  LocalNetwork(std::unique_ptr<ModuleLibrary> library, std::vector<FunctionName> functions)
      : library_(std::move(library)), functions_(std::move(functions)) {}
  ~LocalNetwork() override { Shutdown(); }

  // Joins the servers of `options`; false with `error` set.
  bool JoinRemote(const RemoteOptions& options, std::string* error) {
    const RemoteEntries* entries = LoadRemoteLibrary(error);
    if (entries == nullptr) return false;
    remote_ = entries->join(options, directory_, &trace_, error);
    return remote_ != nullptr;
  }

  void SetTraceHook(TraceHook hook) override { trace_ = std::move(hook); }

  bool AddNode(const std::string& name, const std::string& pool, std::string* error) override {
    if (directory_.Find(name)) return false;
    if (remote_ && !remote_->MayServe(name, pool)) return false;
    const TraceHook* trace = trace_ ? &trace_ : nullptr;
    auto node = std::make_shared<LocalNode>(*library_, functions_, name, pool, directory_, trace);
    // Going now, the node deletes what the module made for it.
    if (!node->load_failure().empty()) {
      if (error) *error = "node \"" + name + "\": " + node->load_failure();
      return false;
    }
    node->handle()->Bind(node);
    if (!directory_.Add(node)) return false;
    if (remote_) remote_->NodeAdded();
    return true;
  }

  std::future<long> Start(const std::string& node, const std::string& function, int version,
                          const ZYL::Parameters& inputs,
                          std::shared_ptr<ChannelSink> sink) override {
    const std::shared_ptr<LocalNode> target = directory_.Find(node);
    if (target) return target->Start(function, version, inputs, std::move(sink));
    if (remote_) {
      if (auto started = remote_->StartHostCall(node, function, version, inputs, sink))
        return std::move(*started);
    }
    sink->OnReleasedUnanswered();
    std::promise<long> refused;
    refused.set_value(kCallRefused);
    return refused.get_future();
  }

  ZYL::Node* FindNode(const std::string& name) override { return directory_.Find(name).get(); }

  long NodeStatus(const std::string& name) override {
    const std::shared_ptr<LocalNode> node = directory_.Find(name);
    if (!node && remote_) return remote_->NodeStatus(name);
    return node ? node->handle()->Status() : OZ::kNodeUnknown;
  }

  std::string WhyUnknown(const std::string& name) const override {
    return remote_ && !directory_.Find(name) ? remote_->WhyUnknown(name) : std::string();
  }

  bool WaitUntilStopped(const std::string& name, int timeout_ms) override {
    const std::shared_ptr<LocalNode> node = directory_.Find(name);
    return node && node->WaitUntilTornDown(timeout_ms);
  }

  void Shutdown() override {
    const std::vector<std::shared_ptr<LocalNode>> nodes = directory_.Close();
    // Every node refuses calls before any of them is waited for, so that no
    // running call can keep another node busy with new work.
    for (const auto& node : nodes) node->Stop();
    for (const auto& node : nodes) node->JoinWorkers();
    // Then the last heartbeat shows them stopped, and their answers go out.
    if (remote_) remote_->Shutdown();
  }

  RemoteStats GetRemoteStats() const override { return remote_ ? remote_->Stats() : RemoteStats(); }

  bool WaitForRemoteNode(const std::string& name, int timeout_ms) override {
    return remote_ && remote_->WaitForNode(name, timeout_ms);
  }

 private:
  // The nodes (in the directory) go before the library their objects came from.
  const std::unique_ptr<ModuleLibrary> library_;
  const std::vector<FunctionName> functions_;
  TraceHook trace_;  // constant once a node exists
  Directory directory_;
  // Last: it goes first, once Shutdown has let it finish with the nodes.
  std::unique_ptr<RemoteHost> remote_;
};

// A host that lists a function the module lacks would otherwise learn of it
// only when a call of it gets a zylError.
bool FindsEveryFunction(const ModuleLibrary& library, const std::string& module_path,
                        const std::vector<FunctionName>& functions, std::string* error) {
  for (const FunctionName& function : functions) {
    ModuleLibrary::Factory factory = nullptr;
    ModuleLibrary::Deleter deleter = nullptr;
    if (!library.FindFunction(function.name, function.version, &factory, &deleter)) {
      if (error) {
        *error = "module " + module_path + " has no function \"" + function.name +
                 "\" in version " + std::to_string(function.version);
      }
      return false;
    }
  }
  return true;
}

}  // namespace

Network::~Network() = default;

std::unique_ptr<Network> Network::Create(const std::string& module_path,
                                         const std::string& module_name,
                                         std::vector<FunctionName> functions, std::string* error) {
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::Open(module_path, module_name, error);
  if (!library || !FindsEveryFunction(*library, module_path, functions, error)) return nullptr;
  return std::make_unique<LocalNetwork>(std::move(library), std::move(functions));
}

std::unique_ptr<Network> Network::Create(const std::string& module_path,
                                         const std::string& module_name,
                                         std::vector<FunctionName> functions,
                                         const RemoteOptions& remote, std::string* error) {
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::Open(module_path, module_name, error);
  if (!library || !FindsEveryFunction(*library, module_path, functions, error)) return nullptr;
  auto network = std::make_unique<LocalNetwork>(std::move(library), std::move(functions));
  if (!network->JoinRemote(remote, error)) return nullptr;
  return network;
}

}  // namespace zylruntime
