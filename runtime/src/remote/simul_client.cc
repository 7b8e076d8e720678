// Workloads to simulation servers on other hosts.
#include "remote/simul_client.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <random>

#include "remote/receivers.h"

namespace zylruntime::remote {

namespace {

// The acknowledgement is any success answer; its record is empty.
class AckReceiver final : public Receiver {
 public:
  std::future<long> acknowledged() { return acknowledged_.get_future(); }
  void Deliver(RemoteAnswer answer) override {
    acknowledged_.set_value(answer.kind == AnswerKind::kSuccess ? 0 : kCallRefused);
  }

 private:
  std::promise<long> acknowledged_;
};

}  // namespace

SimulClient::SimulClient(RemoteDirectory& pools, RemoteCalls& calls, std::string caller)
    : pools_(&pools),
      calls_(&calls),
      caller_(std::move(caller)),
      next_first_(std::random_device()()) {}

std::vector<std::string> SimulClient::LiveMembers(const std::string& pool) {
  std::vector<std::shared_ptr<const OZ::NodeRef>> members;
  {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    if (pools_ == nullptr) return {};
    pools_->AppendLive(pool, members);
  }
  std::vector<std::string> labels;
  labels.reserve(members.size());
  for (const auto& member : members) {
    if (const auto* remote = dynamic_cast<const RemoteNodeRef*>(member.get()))
      labels.push_back(remote->label());
  }
  // One further on each time, as the loopback hypervisor lists its servers:
  // clients taking the first member spread over all of them.
  if (!labels.empty()) {
    const std::size_t first = next_first_.fetch_add(1, std::memory_order_relaxed) % labels.size();
    std::rotate(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(first), labels.end());
  }
  return labels;
}

long SimulClient::Send(const std::string& label, const std::string& text,
                       std::chrono::milliseconds timeout) {
  ZYL::Parameters workload;
  if (!workload.ImportFromUtf8(text)) return kCallRefused;
  auto receiver = std::make_unique<AckReceiver>();
  std::future<long> acknowledged = receiver->acknowledged();
  {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    if (pools_ == nullptr) return kCallRefused;
    const std::shared_ptr<RemoteNodeRef> target = pools_->Find(label);
    if (!target) return kCallRefused;
    const long status =
        calls_->Call(target, caller_, zylplatform::kSimulWorkloadFunction,
                     zylplatform::kSimulWorkloadVersion, workload, std::move(receiver), false);
    if (status != 0) return status;
  }
  // The call stays pending past this wait if it must: its deadline settles it.
  if (acknowledged.wait_for(timeout) != std::future_status::ready) return kCallRefused;
  return acknowledged.get();
}

void SimulClient::Detach() {
  std::unique_lock<std::shared_mutex> hold(mutex_);
  pools_ = nullptr;
  calls_ = nullptr;
}

}  // namespace zylruntime::remote
