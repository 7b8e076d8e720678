// Wiring the remote parts together, and their lifecycle.
#include "remote/remote_network.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "network/directory.h"
#include "remote/identity.h"
#include "zylruntime/remote_events.h"

namespace zylruntime::remote {

RemoteNetwork::RemoteNetwork(const RemoteOptions& options, Directory& directory,
                             const TraceHook* trace)
    : options_(options),
      directory_(directory),
      trace_(trace),
      subjects_(options.cluster),
      host_(options.host.empty() ? MachineName() : options.host),
      incarnation_(NewIncarnation()),
      started_(Rfc3339(std::chrono::system_clock::now())) {}

std::unique_ptr<RemoteNetwork> RemoteNetwork::Start(const RemoteOptions& options,
                                                    Directory& directory, const TraceHook* trace,
                                                    std::string* error) {
  std::unique_ptr<RemoteNetwork> network(new RemoteNetwork(options, directory, trace));
  RemoteNetwork& self = *network;
  // Names travel in subjects: one that could not would close the connection.
  std::optional<std::string> problem = NameError("host name", self.host_);
  if (!problem) problem = NameError("cluster name", self.options_.cluster);
  if (problem) {
    *error = *problem;
    return nullptr;
  }
  self.connection_ =
      NatsConnection::Connect(self.options_, self.host_ + "/" + self.incarnation_, error);
  if (!self.connection_) return nullptr;
  // Calls sent on the batching connection have an inbox there, where the
  // server's no-responders words for them come back.
  const std::string token = NatsConnection::UniqueToken();
  // Answers and inputs in parts share one bound on what is put together at once.
  const auto budget = AssemblyBudget::For(self.options_.max_record_bytes);
  self.calls_ = std::make_unique<RemoteCalls>(
      *self.connection_, self.subjects_.Inbox(self.host_, token),
      self.subjects_.Inbox(self.host_, token + "b"), self.options_.max_record_bytes, budget);
  // Heartbeats are heard from the first question on: a host that serves and
  // never selects hears none, so idle hosts cost each other nothing.
  self.pools_ = std::make_unique<RemoteDirectory>(
      *self.connection_, self.subjects_, self.incarnation_, *self.calls_, self.options_,
      [&directory] { directory.NotifyAdded(); },
      [&self] {
        std::string problem;
        if (!self.connection_->Subscribe(
                self.subjects_.AllHeartbeats(),
                [&self](const InMessage& message) { self.pools_->OnHeartbeat(message); }, &problem))
          std::fprintf(stderr, "zylruntime: nats: %s\n", problem.c_str());
      });
  RemoteCalls& calls = *self.calls_;
  self.connection_->WatchLink(
      [&self] {
        self.pools_->LinkLost();
        if (self.exporter_) self.exporter_->ForgiveCallers(std::chrono::steady_clock::now(), false);
      },
      [&self] {
        self.pools_->LinkBack();
        if (self.exporter_) self.exporter_->ForgiveCallers(std::chrono::steady_clock::now(), true);
      });
  if (!self.connection_->Subscribe(
          calls.inbox() + ".*", [&calls](const InMessage& message) { calls.OnReply(message); },
          error) ||
      !self.connection_->Subscribe(
          calls.batch_inbox() + ".*",
          [&calls](const InMessage& message) { calls.OnReply(message); }, error, true))
    return nullptr;
  // A process that serves nothing is here to call: it listens at once, and
  // its first Select sees every live host.
  if (!self.options_.serve) self.pools_->Listen();
  if (self.options_.serve) {
    self.exporter_ =
        std::make_unique<RemoteExporter>(*self.connection_, self.subjects_, self.host_,
                                         self.incarnation_, directory, self.options_, budget);
    if (!self.exporter_->Start(error)) return nullptr;
  }
  // Subscriptions are in place before anyone is asked: no answer is missed.
  const int opening_ms = self.options_.connect_timeout_ms;
  if (!self.connection_->Flush(opening_ms) || !self.connection_->FlushBatching(opening_ms)) {
    *error = "the NATS server did not confirm the subscriptions";
    return nullptr;
  }
  const auto asked = std::chrono::steady_clock::now();
  const bool listening = self.pools_->Listening();
  if (listening) self.connection_->Publish(OutMessage{self.subjects_.Who(kEveryPool), {}, {}, {}});
  // A user the server lets use another host's subjects only would go on
  // deaf: its answers never reach it and every call waits its deadline. The
  // server refused the subscriptions before confirming the flush.
  if (!self.connection_->Flush(opening_ms)) {
    *error = "the NATS server did not confirm the first messages";
    return nullptr;
  }
  if (const std::string refusal = self.connection_->Refusal(); !refusal.empty()) {
    *error = "the NATS user may not act as host \"" + self.host_ + "\": " + refusal;
    return nullptr;
  }
  self.connection_->LogErrors();
  if (self.exporter_) self.AnswerServices();
  self.beats_ = std::thread([&self] { self.BeatLoop(); });
  directory.SetRemote(&self);
  // A zylSimul of this process loads the simulation servers on the network.
  self.simul_ = std::make_shared<SimulClient>(*self.pools_, *self.calls_, self.host_ + "/simul");
  zylplatform::SetSimulRemote(self.simul_);
  // A caller's first Select sees the pools as they are once every live host
  // has answered: the answers stop coming. Each answer's delay tells how
  // long a slower one may yet take.
  if (listening) {
    std::call_once(self.discovered_, [&self, asked] {
      self.WaitForDiscovery(asked, std::chrono::steady_clock::now() - asked);
    });
  }
  if (self.options_.events)
    self.options_.events->OnJoined({self.connection_->server(), self.connection_->server_id(),
                                    self.host_, self.incarnation_, self.options_.cluster});
  return network;
}

void RemoteNetwork::WaitForDiscovery(std::chrono::steady_clock::time_point asked,
                                     std::chrono::steady_clock::duration round_trip) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(options_.heartbeat_ms);
  const auto until = asked + std::chrono::milliseconds(options_.connect_timeout_ms);
  auto slowest = round_trip;  // the longest an answer took so far
  Clock::time_point last = asked;
  while (true) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point heard = pools_->LastNewHost();
    if (heard > last) {
      last = heard;
      slowest = std::max(slowest, heard - asked);
    }
    // Quiet for a period past the slowest answer, or out of time.
    if (now >= until || now - last >= slowest + period) return;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(5), until - now));
  }
}

void RemoteNetwork::AnswerServices() {
  services_ = remote::AnswerServices(*connection_, subjects_, incarnation_, [this] {
    return DescribeProcess(host_, incarnation_, options_.cluster, started_, exporter_->Endpoints());
  });
}

RemoteNetwork::~RemoteNetwork() {
  Shutdown();
  directory_.SetRemote(nullptr);
}

bool RemoteNetwork::MayServe(const std::string& node, const std::string& pool) const {
  return IsBoundedName(node) && IsBoundedName(pool);
}

std::shared_ptr<const LiveMembers> RemoteNetwork::Live(const std::string& pool) {
  static const auto kNone = std::make_shared<const LiveMembers>();
  return closed_.load(std::memory_order_acquire) ? kNone : pools_->Live(pool);
}

void RemoteNetwork::Discover() {
  std::call_once(discovered_, [this] {
    if (pools_->Listening() || closed_.load(std::memory_order_acquire)) return;
    pools_->Listen();
    const auto asked = std::chrono::steady_clock::now();
    connection_->Publish(OutMessage{subjects_.Who(kEveryPool), {}, {}, {}});
    // The flush's round trip bounds the first answers' delay from below.
    connection_->Flush(options_.connect_timeout_ms);
    WaitForDiscovery(asked, std::chrono::steady_clock::now() - asked);
  });
}

std::string RemoteNetwork::WhyUnknown(const std::string& label) const {
  return pools_->WhyUnknown(label);
}

long RemoteNetwork::Call(const std::string& caller, std::weak_ptr<const ChannelSink> parent,
                         const OZ::NodeId& id, const VelUnicodeString& function, int version,
                         const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks) {
  auto target = std::dynamic_pointer_cast<const RemoteNodeRef>(id.GetRef());
  if (!target) return kCallRefused;
  std::string name = function.Utf8();
  auto receiver = std::make_unique<ContinuationReceiver>(callbacks, caller, std::move(parent),
                                                         target, name, version, trace_);
  return calls_->Call(target, host_ + "/" + caller, name, version, inputs, std::move(receiver),
                      false);
}

std::optional<std::future<long>> RemoteNetwork::StartHostCall(
    const std::string& label, const std::string& function, int version,
    const ZYL::Parameters& inputs, const std::shared_ptr<ChannelSink>& sink) {
  const std::shared_ptr<RemoteNodeRef> target = pools_->Find(label);
  if (!target) return std::nullopt;
  auto receiver = std::make_unique<SinkReceiver>(sink);
  std::future<long> status = receiver->status();
  // With a target, the call is always accepted and answered.
  calls_->Call(target, host_ + "/host", function, version, inputs, std::move(receiver), true);
  return status;
}

long RemoteNetwork::NodeStatus(const std::string& label) const {
  const std::shared_ptr<RemoteNodeRef> node = pools_->Find(label);
  return node ? node->Status() : 0;
}

bool RemoteNetwork::WaitForNode(const std::string& label, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pools_->Find(label) == nullptr) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void RemoteNetwork::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    stopping_ = true;
  }
  changed_.notify_all();
  if (beats_.joinable()) beats_.join();
  // Calls on ids selected before keep reaching calls_, which answers them
  // until the destructor lets go of the directory.
  closed_.store(true, std::memory_order_release);
  if (simul_) {
    zylplatform::RemoveSimulRemote(simul_.get());
    simul_->Detach();
  }
  if (exporter_) exporter_->Beat();  // every node here now shows as stopped
  if (calls_) calls_->Shutdown();
  if (connection_) connection_->Drain(options_.drain_ms);
}

RemoteStats RemoteNetwork::Stats() const {
  RemoteStats stats;
  if (calls_) calls_->AddStats(stats);
  if (pools_) pools_->AddStats(stats);
  if (exporter_) exporter_->AddStats(stats);
  if (connection_) connection_->AddStats(stats);
  return stats;
}

void RemoteNetwork::NodeAdded() {
  if (!exporter_) return;
  exporter_->NoteStatusChange();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    nudged_ = true;
  }
  changed_.notify_all();
}

void RemoteNetwork::BeatLoop() {
  // Expiry is checked five times a beat, so a lost host shows within a fifth
  // of a beat past its expiry. A process that hears no heartbeats has none
  // to check: it wakes once a beat, or when a node is added.
  const auto tick = std::chrono::milliseconds(std::max(1, options_.heartbeat_ms / 5));
  const auto period = std::chrono::milliseconds(options_.heartbeat_ms);
  const int ticks_per_beat = 5;
  auto wait = tick;
  const int expiry_ms = options_.heartbeat_ms * options_.expiry_beats;
  int tick_count = 0;
  bool link_doubted = false;
  auto last = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    hold.unlock();
    const auto now = std::chrono::steady_clock::now();
    // Later than this, the loop was not running: the process was stopped,
    // swapped out or its machine paused.
    const bool woken = now - last > wait + period;
    last = now;
    const bool listening = pools_->Listening();
    const bool beat = woken || !listening || tick_count++ % ticks_per_beat == 0;
    if (exporter_ && (beat || exporter_->TakeStatusChange())) exporter_->Beat();
    if (beat) calls_->Sweep(options_.heartbeat_ms);
    if (woken) {
      // The heartbeats and answers that came meanwhile wait in the socket:
      // one round trip to the server brings them in, and every host gets a
      // whole expiry from now to be heard before it is judged.
      connection_->Flush(expiry_ms);
      pools_->JudgeFrom(now);
      if (exporter_) exporter_->ForgiveCallers(std::chrono::steady_clock::now(), true);
    } else if (beat && exporter_ && !link_doubted) {
      exporter_->ExpireCallers(now);
    }
    // A silent host is judged only once this process's own link is proven
    // by a round trip: a caller cut off from its server hears no host at
    // all, and its client notices only when its pings go unanswered.
    if (pools_->AnyDue()) {
      if (!connection_->Flush(options_.heartbeat_ms)) {
        link_doubted = true;
      } else if (link_doubted) {
        link_doubted = false;
        pools_->JudgeFrom(std::chrono::steady_clock::now());
      } else {
        pools_->Expire();
      }
    }
    hold.lock();
    wait = listening ? tick : period;
    changed_.wait_for(hold, wait, [this] { return stopping_ || nudged_; });
    nudged_ = false;
  }
}

}  // namespace zylruntime::remote

namespace zylruntime {

std::unique_ptr<RemoteHost> JoinRemote(const RemoteOptions& options, Directory& directory,
                                       const TraceHook* trace, std::string* error) {
  return remote::RemoteNetwork::Start(options, directory, trace, error);
}

}  // namespace zylruntime
