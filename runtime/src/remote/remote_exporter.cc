// Serving local nodes to other hosts.
#include "remote/remote_exporter.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "network/directory.h"
#include "network/local_node.h"
#include "network/pending_call.h"
#include "remote/heartbeat.h"
#include "remote/nats_connection.h"
#include "remote/service_json.h"
#include "remote/wire.h"
#include "zylruntime/cores.h"
#include "zylruntime/remote_events.h"

namespace zylruntime::remote {

// The callee's end of one remote call's channel: publishes its one answer to
// the caller's inbox. For a host's own call it also publishes the events,
// and holds the answer until OnCall's status is known, so that both travel
// together: the call is accepted once the worker tells that status. Its
// caller may give it up: queued, it is then answered without running;
// running, it reads as interrupted.
class RemoteExporter::ReplySink final : public ChannelSink {
 public:
  using Clock = std::chrono::steady_clock;

  ReplySink(RemoteExporter& exporter, std::string reply, const CallHeaders& call,
            std::shared_ptr<const NodeHandle> node, std::shared_ptr<NodeLoad> load,
            const std::string& pool)
      : exporter_(exporter),
        reply_(std::move(reply)),
        function_(call.function),
        node_(std::move(node)),
        load_(std::move(load)),
        host_call_(call.host_call),
        deadline_ms_(call.deadline_ms),
        deadline_(Clock::now() + std::chrono::milliseconds(call.deadline_ms)) {
    // Only a host that listens pays for what it hears.
    if (exporter_.events_)
      served_ = std::make_unique<Served>(Served{call.caller, pool, call.version, Clock::now()});
  }
  ~ReplySink() override {
    // Never told a status: the node let go of the call without running it.
    if (host_call_) {
      if (std::optional<RemoteAnswer> held = promise_.Accept()) {
        held->status = kCallRefused;
        Publish(*held);
      }
    }
    exporter_.Forget(reply_);
    if (!node_->IsRunning()) exporter_.NoteStatusChange();
  }

  const std::string& reply() const { return reply_; }
  void Cancel() { cancelled_.store(true, std::memory_order_release); }

  // As a worker takes the call.
  std::optional<NotRun> BeforeRun() {
    if (cancelled_.load(std::memory_order_acquire))
      return NotRun{kCancelled, CancelledText(Label(), function_)};
    const Clock::time_point now = Clock::now();
    if (PastDeadline(now))
      return NotRun{kDeadlinePassed, NotStartedText(Label(), function_, deadline_ms_)};
    started_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    return std::nullopt;
  }

  // For a host's own call: OnCall returned `status`, on the worker.
  void Returned(long status) {
    status_ = status;
    if (std::optional<RemoteAnswer> held = promise_.Accept()) {
      held->status = status_;
      Publish(*held);
    }
  }

  void OnAnswer(zylruntime::Answer answer) override {
    RemoteAnswer remote;
    remote.kind = answer.kind;
    remote.record = std::move(answer.record);
    remote.code = answer.code;
    remote.text = answer.text.Utf8();
    PublishOrHold(remote);
  }
  long OnEvent(const VelUnicodeString& name, const ZYL::Parameters& record) override {
    // Events of calls between nodes go nowhere, as in one process.
    if (!host_call_) return 0;
    // The server lets 1 + max_events responses through for a call: one
    // event more would take the answer's place.
    if (events_.fetch_add(1, std::memory_order_relaxed) >= exporter_.max_events_) {
      exporter_.events_dropped_.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
    // Events go whole or not at all: in parts, they would count against the
    // answer's parts too.
    OutMessage event = EventMessage(reply_, name.Utf8(), record);
    if (MessageSize(event) > exporter_.connection_.MaxPayload()) {
      exporter_.events_dropped_.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
    return exporter_.connection_.Publish(event) ? 0 : -1;
  }
  void OnReleasedUnanswered() override {
    RemoteAnswer answer;
    if (!node_->IsRunning()) {
      // Refused by a node that began stopping after the call was let in.
      answer = RemoteAnswer::ZYLError(
          kStoppedBeforeRun, "node \"" + node_->name() + "\" stopped before running " + function_);
    } else {
      answer = RemoteAnswer::ZYLError(kNoAnswer, function_ + " returned without answering");
      answer.none = host_call_;  // a host's own call shows it as no answer
    }
    PublishOrHold(answer);
  }
  // Polled by the function: the clock is read only once the cheaper
  // answers are no.
  bool IsInterrupted() const override {
    return cancelled_.load(std::memory_order_acquire) || !node_->IsRunning() ||
           PastDeadline(Clock::now());
  }

 private:
  std::string Label() const { return exporter_.host_ + "/" + node_->name(); }
  bool PastDeadline(Clock::time_point now) const { return deadline_ms_ > 0 && now > deadline_; }

  // A host's own call may be answered before OnCall has returned: the
  // answer then waits for Returned (or the end of the call) to go out.
  void PublishOrHold(RemoteAnswer& answer) {
    if (host_call_) {
      if (promise_.Settle(answer) != PendingCall<RemoteAnswer>::Outcome::kDeliver) return;
      answer.status = status_;
    }
    Publish(answer);
  }
  void Publish(const RemoteAnswer& answer) {
    // The pace is the node's, not the link's: a publish that waits for a
    // stalled connection does not count.
    Clock::duration ran{0};
    if (const auto started = started_.load(std::memory_order_relaxed); started != 0) {
      ran = Clock::now() - Clock::time_point(Clock::duration(started));
      load_->NoteRun(ran);
    }
    load_->counters.Answered(answer, ran);
    OutMessage message = AnswerMessage(reply_, answer);
    const std::size_t max_payload = exporter_.connection_.MaxPayload();
    std::optional<RemoteAnswer> too_large;  // made only when needed
    const RemoteAnswer* sent = &answer;
    if (message.data.size() > exporter_.max_record_bytes_ || !FitsInParts(message, max_payload)) {
      too_large.emplace(RemoteAnswer::ZYLError(
          kRecordTooLarge,
          message.data.size() > exporter_.max_record_bytes_
              ? OverCapText(function_, message.data.size(), exporter_.max_record_bytes_)
              : TooLargeText(function_, MessageSize(message), max_payload)));
      too_large->status = answer.status;
      message = AnswerMessage(reply_, *too_large);
      sent = &*too_large;
    }
    // After the events, in order on this connection, the status on its first part.
    PublishRecord(exporter_.connection_, message, exporter_.parts_sent_);
    const int queued = load_->queued.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (served_) {
      long code = sent->code;
      std::int64_t error_code = 0;
      if (sent->kind == AnswerKind::kError && sent->record.ReadInt64("errorCode", error_code) >= 0)
        code = static_cast<long>(error_code);
      exporter_.events_->OnServed({served_->caller, node_->name(), served_->pool, function_,
                                   served_->version, sent->kind, code, sent->text, ran,
                                   served_->received, queued});
    }
  }

  RemoteExporter& exporter_;
  const std::string reply_;
  const std::string function_;
  const std::shared_ptr<const NodeHandle> node_;
  const std::shared_ptr<NodeLoad> load_;
  const bool host_call_;
  const int deadline_ms_;  // 0: none
  const Clock::time_point deadline_;
  PendingCall<RemoteAnswer> promise_;  // host's own calls only
  long status_ = kCallRefused;         // written before promise_ accepts, read after
  std::atomic<int> events_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<Clock::rep> started_{0};  // when a worker took it; 0: not yet
  // What the events hear of the call besides the above; null without them.
  struct Served {
    std::string caller;
    std::string pool;
    int version;
    Clock::time_point received;
  };
  std::unique_ptr<Served> served_;
};

void RemoteExporter::NodeLoad::NoteRun(std::chrono::steady_clock::duration ran) {
  const long long us =
      std::max<long long>(1, std::chrono::duration_cast<std::chrono::microseconds>(ran).count());
  // A moving average over about the last eight calls; racing writers only
  // lose one sample.
  const long long before = run_us.load(std::memory_order_relaxed);
  run_us.store(before == 0 ? us : before + (us - before) / 8, std::memory_order_relaxed);
}

RemoteExporter::RemoteExporter(NatsConnection& connection, const Subjects& subjects,
                               std::string host, std::string incarnation, Directory& directory,
                               const RemoteOptions& options, std::shared_ptr<AssemblyBudget> budget)
    : connection_(connection),
      subjects_(subjects),
      host_(std::move(host)),
      incarnation_(std::move(incarnation)),
      directory_(directory),
      max_queued_(options.max_queued_per_node),
      who_limit_(std::chrono::milliseconds(options.heartbeat_ms)),
      max_events_(options.max_events_per_host_call),
      max_record_bytes_(options.max_record_bytes),
      deadline_ms_(options.deadline_ms),
      input_parts_(options.max_record_bytes, std::move(budget)),
      caller_expiry_(std::chrono::milliseconds(options.caller_expiry_ms)),
      expiry_beats_(options.expiry_beats),
      period_ms_(options.heartbeat_ms),
      workers_(WorkersPerNode()),
      events_(options.events) {}

bool RemoteExporter::Start(std::string* error) {
  return connection_.Subscribe(
             subjects_.CallsOf(host_, incarnation_),
             [this](const InMessage& message) { OnCall(message); }, error) &&
         connection_.Subscribe(
             subjects_.AllWho(), [this](const InMessage& message) { OnWho(message); }, error);
}

void RemoteExporter::OnCall(const InMessage& message) {
  // A caller's word about calls it made before: not a call.
  if (message.Header(kCancelHeader)) return CancelCall(message.reply);
  if (message.Header(kWaitingHeader)) return HeardCaller(message);
  if (message.Header(kProbeHeader)) {
    // Somebody is here: the server alone answers for a host that is not.
    if (subjects_.IsReply(message.reply)) {
      OutMessage answer{std::string(message.reply), {}, {}, {}};
      answer.headers.emplace_back(kAnswerHeader, "probe");
      connection_.Publish(answer);
    }
    return;
  }
  if (message.Header(kPartHeader) && subjects_.IsReply(message.reply)) return OnCallPart(message);
  served_.fetch_add(1, std::memory_order_relaxed);
  if (message.reply.empty()) return;  // nobody to answer: nobody waits either
  if (!subjects_.IsReply(message.reply)) {
    foreign_replies_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::string reply(message.reply);
  CallHeaders call;
  if (!ReadCallHeaders(message, &call))
    return AnswerAtOnce(reply, kNotARecord, "a call without its function and version");
  const std::string node_name = Subjects::NodeOfCall(message.subject);
  const std::shared_ptr<LocalNode> node = directory_.Find(node_name);
  if (!node) {
    return AnswerAtOnce(reply, kNodeGone, GoneText(host_ + "/" + node_name, call.function));
  }
  ZYL::Parameters inputs;
  std::string error;
  if (!ReadRecord(message.data, &inputs, &error))
    return AnswerNodeAtOnce(node_name, reply, kNotARecord,
                            NotARecordText("the inputs", call.function, error));
  if (!node->handle()->IsRunning()) {
    return AnswerNodeAtOnce(node_name, reply, kStoppedBeforeRun,
                            "node \"" + node_name + "\" stopped before running " + call.function);
  }
  std::shared_ptr<NodeLoad> load = LoadOf(node_name);
  const int before = load->queued.fetch_add(1, std::memory_order_relaxed);
  if (before >= max_queued_) {
    load->queued.fetch_sub(1, std::memory_order_relaxed);
    busy_.fetch_add(1, std::memory_order_relaxed);
    const std::string text = BusyText(node_name, before);
    load->counters.Refused(kCalleeBusy, text, true);
    TellBusy(call, node_name, node->pool(), text, before);
    return AnswerAtOnce(reply, kCalleeBusy, text);
  }
  // Refused now rather than dropped later: at the pace calls ran lately,
  // this one would not start before its deadline.
  const long long run_us = load->run_us.load(std::memory_order_relaxed);
  if (call.deadline_ms > 0 && run_us > 0 && before >= workers_) {
    const long long start_ms = (before - workers_ + 1) * run_us / workers_ / 1000;
    if (start_ms > call.deadline_ms) {
      load->queued.fetch_sub(1, std::memory_order_relaxed);
      busy_.fetch_add(1, std::memory_order_relaxed);
      const std::string text =
          LateStartText(node_name, call.function, before, start_ms, call.deadline_ms);
      load->counters.Refused(kCalleeBusy, text, true);
      TellBusy(call, node_name, node->pool(), text, before);
      return AnswerAtOnce(reply, kCalleeBusy, text);
    }
  }
  load->counters.Received();
  if (events_) events_->OnQueued(node_name, before + 1);
  auto sink = std::make_shared<ReplySink>(*this, reply, call, node->handle(), std::move(load),
                                          node->pool());
  Remember(sink);
  // The sink outlives the hooks: the call holds it until after Returned.
  ReplySink* const raw = sink.get();
  HostCallHooks hooks;
  hooks.before_run = [this, raw] {
    std::optional<NotRun> not_run = raw->BeforeRun();
    if (not_run) not_started_.fetch_add(1, std::memory_order_relaxed);
    return not_run;
  };
  if (call.host_call) hooks.returned = [raw](long status) { raw->Returned(status); };
  node->Start(call.function, call.version, inputs, std::move(sink), std::move(hooks));
}

namespace {

// The inbox a reply subject belongs to: all but its last token.
std::string_view InboxOf(std::string_view reply) {
  const std::size_t dot = reply.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : reply.substr(0, dot);
}

}  // namespace

void RemoteExporter::Remember(const std::shared_ptr<ReplySink>& sink) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_[sink->reply()] = sink;
  const auto [caller, added] = callers_.try_emplace(std::string(InboxOf(sink->reply())));
  if (added) caller->second.heard = std::chrono::steady_clock::now();
  ++caller->second.calls;
}

void RemoteExporter::Forget(const std::string& reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Two calls with one reply subject: the later one is the one remembered.
  const auto call = calls_.find(reply);
  if (call != calls_.end() && call->second.expired()) calls_.erase(call);
  const auto caller = callers_.find(InboxOf(reply));
  if (caller != callers_.end() && --caller->second.calls <= 0) callers_.erase(caller);
}

void RemoteExporter::CancelCall(std::string_view reply) {
  std::shared_ptr<ReplySink> sink;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto call = calls_.find(reply);
    if (call != calls_.end()) sink = call->second.lock();
  }
  if (!sink) return;  // answered already, or never here
  cancelled_.fetch_add(1, std::memory_order_relaxed);
  sink->Cancel();
}

void RemoteExporter::HeardCaller(const InMessage& message) {
  int period_ms = 0;
  std::vector<std::string_view> inboxes;
  if (!ReadWaiting(message, &period_ms, &inboxes)) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> hold(mutex_);
  // Only a caller with calls here is kept: others' words cost nothing. Its
  // other inboxes are kept with it, calls or not yet, so that calls that
  // come to one of them later are judged with the rest.
  if (std::none_of(inboxes.begin(), inboxes.end(),
                   [this](std::string_view inbox) { return callers_.count(inbox) != 0; }))
    return;
  for (const std::string_view inbox : inboxes) {
    Caller& caller = callers_.try_emplace(std::string(inbox)).first->second;
    caller.heard = now;
    caller.period_ms = period_ms;
    caller.gone = false;  // a caller back from a pause is judged again
  }
}

void RemoteExporter::ExpireCallers(std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<ReplySink>> lost;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!link_up_) return;  // unheard because this host hears nothing
    std::set<std::string_view> gone;
    for (auto at = callers_.begin(); at != callers_.end();) {
      Caller& caller = at->second;
      // A caller that never said it waits is never judged: the deadline
      // bounds its calls.
      const auto silence = std::max<std::chrono::steady_clock::duration>(
          caller_expiry_, std::chrono::milliseconds(caller.period_ms) * expiry_beats_);
      if (caller.period_ms == 0 || caller.gone || now - caller.heard <= silence) {
        ++at;
      } else if (caller.calls <= 0) {
        at = callers_.erase(at);  // an inbox kept with its caller, that never had calls
      } else {
        caller.gone = true;
        gone.insert(at->first);
        ++at;
      }
    }
    if (gone.empty()) return;
    for (const auto& [reply, call] : calls_)
      if (gone.count(InboxOf(reply)) != 0)
        if (std::shared_ptr<ReplySink> sink = call.lock()) lost.push_back(std::move(sink));
  }
  for (const std::shared_ptr<ReplySink>& sink : lost) {
    cancelled_.fetch_add(1, std::memory_order_relaxed);
    sink->Cancel();
  }
}

void RemoteExporter::ForgiveCallers(std::chrono::steady_clock::time_point now, bool link_up) {
  std::lock_guard<std::mutex> hold(mutex_);
  link_up_ = link_up;
  for (auto& [inbox, caller] : callers_) caller.heard = now;
}

void RemoteExporter::OnWho(const InMessage& message) {
  who_asks_.fetch_add(1, std::memory_order_relaxed);
  // "*": a caller that just started asks every pool at once. Any answer is
  // the whole heartbeat, so one a period answers every question.
  const std::string asked = Subjects::PoolOf(message.subject);
  bool here = asked == kEveryPool;
  if (!here) {
    for (const std::shared_ptr<LocalNode>& node : directory_.Nodes()) {
      if (node->pool() != asked) continue;
      here = true;
      break;
    }
  }
  if (!here) return;
  if (!who_limit_.Allow(kEveryPool, WhoLimit::Clock::now())) {
    who_unanswered_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Announce();
}

void RemoteExporter::Beat() {
  input_parts_.Expire(Assemblies<std::string>::Clock::now());
  Announce();
}

void RemoteExporter::Announce() {
  Heartbeat heartbeat{host_, incarnation_, 0, {}, period_ms_, expiry_beats_};
  std::map<std::string, std::vector<Heartbeat::Member>> pools;
  for (const std::shared_ptr<LocalNode>& node : directory_.Nodes())
    pools[node->pool()].push_back({node->name(), node->handle()->Status()});
  heartbeat.pools.reserve(pools.size());
  for (auto& [pool, members] : pools) heartbeat.pools.push_back({pool, std::move(members)});
  {
    std::lock_guard<std::mutex> hold(mutex_);
    heartbeat.seq = ++seq_;
  }
  const std::string subject = subjects_.Heartbeat(host_);
  for (std::string& text : FormatHeartbeats(heartbeat))
    connection_.Publish(OutMessage{subject, {}, {}, std::move(text)});
  if (!events_) return;
  for (const Heartbeat::Pool& pool : heartbeat.pools) {
    const auto running =
        std::count_if(pool.nodes.begin(), pool.nodes.end(),
                      [](const Heartbeat::Member& member) { return member.status == 1; });
    events_->OnHeartbeat(pool.name, static_cast<std::size_t>(running));
  }
}

void RemoteExporter::AddStats(RemoteStats& stats) const {
  stats.served += served_.load(std::memory_order_relaxed);
  stats.busy += busy_.load(std::memory_order_relaxed);
  stats.cancelled += cancelled_.load(std::memory_order_relaxed);
  stats.not_started += not_started_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [inbox, caller] : callers_)
    stats.waiting_callers += caller.calls > 0 && caller.period_ms != 0 && !caller.gone ? 1 : 0;
  stats.foreign_replies += foreign_replies_.load(std::memory_order_relaxed);
  stats.who_asks += who_asks_.load(std::memory_order_relaxed);
  stats.who_unanswered += who_unanswered_.load(std::memory_order_relaxed);
  stats.events_dropped += events_dropped_.load(std::memory_order_relaxed);
  stats.parts_sent += parts_sent_.load(std::memory_order_relaxed);
  stats.parts_received += input_parts_.parts_received();
  stats.assemblies_dropped += input_parts_.dropped();
}

std::shared_ptr<RemoteExporter::NodeLoad> RemoteExporter::LoadOf(const std::string& node) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto& load = loads_[node];
  if (!load) load = std::make_shared<NodeLoad>();
  return load;
}

void RemoteExporter::TellBusy(const CallHeaders& call, const std::string& node,
                              const std::string& pool, const std::string& text, int queued) {
  if (!events_) return;
  const auto now = std::chrono::steady_clock::now();
  events_->OnServed({call.caller, node, pool, call.function, call.version, AnswerKind::kZYLError,
                     kCalleeBusy, text, std::chrono::steady_clock::duration::zero(), now, queued});
}

void RemoteExporter::AnswerAtOnce(const std::string& reply, long code, const std::string& text) {
  connection_.Publish(AnswerMessage(reply, RemoteAnswer::ZYLError(code, text)));
}

void RemoteExporter::AnswerNodeAtOnce(const std::string& node, const std::string& reply, long code,
                                      const std::string& text) {
  LoadOf(node)->counters.Refused(code, text, false);
  AnswerAtOnce(reply, code, text);
}

std::vector<EndpointState> RemoteExporter::Endpoints() const {
  std::vector<EndpointState> endpoints;
  const std::vector<std::shared_ptr<LocalNode>> nodes = directory_.Nodes();
  endpoints.reserve(nodes.size());
  std::lock_guard<std::mutex> hold(mutex_);
  for (const std::shared_ptr<LocalNode>& node : nodes) {
    EndpointState endpoint;
    endpoint.name = node->name();
    endpoint.pool = node->pool();
    endpoint.subject = subjects_.Call(host_, incarnation_, node->name());
    endpoint.status = node->handle()->Status();
    if (const auto load = loads_.find(node->name()); load != loads_.end()) {
      endpoint.queued = static_cast<std::uint64_t>(
          std::max(0, load->second->queued.load(std::memory_order_relaxed)));
      endpoint.counts = load->second->counters.Read();
    }
    endpoints.push_back(std::move(endpoint));
  }
  return endpoints;
}

}  // namespace zylruntime::remote
