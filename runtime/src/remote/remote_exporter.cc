// Serving local nodes to other hosts.
#include "remote/remote_exporter.h"

#include <functional>
#include <optional>
#include <vector>

#include "network/directory.h"
#include "network/local_node.h"
#include "network/pending_call.h"
#include "remote/heartbeat.h"
#include "remote/nats_connection.h"
#include "remote/wire.h"

namespace zylruntime::remote {

// The callee's end of one remote call's channel: publishes its one answer to
// the caller's inbox. For a host's own call it also publishes the events,
// and holds the answer until OnCall's status is known, so that both travel
// together: the call is accepted once the worker tells that status.
class RemoteExporter::ReplySink final : public ChannelSink {
 public:
  ReplySink(RemoteExporter& exporter, std::string reply, std::string function,
            std::shared_ptr<const NodeHandle> node, std::shared_ptr<std::atomic<int>> queued,
            bool host_call)
      : exporter_(exporter),
        reply_(std::move(reply)),
        function_(std::move(function)),
        node_(std::move(node)),
        queued_(std::move(queued)),
        host_call_(host_call) {}
  ~ReplySink() override {
    // Never told a status: the node let go of the call without running it.
    if (host_call_) {
      if (std::optional<RemoteAnswer> held = promise_.Accept()) {
        held->status = kCallRefused;
        Publish(*held);
      }
    }
    if (!node_->IsRunning()) exporter_.NoteStatusChange();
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
  bool IsInterrupted() const override { return !node_->IsRunning(); }

 private:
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
    OutMessage message = AnswerMessage(reply_, answer);
    const std::size_t max_payload = exporter_.connection_.MaxPayload();
    if (message.data.size() > exporter_.max_record_bytes_ || !FitsInParts(message, max_payload)) {
      RemoteAnswer too_large = RemoteAnswer::ZYLError(
          kRecordTooLarge,
          message.data.size() > exporter_.max_record_bytes_
              ? OverCapText(function_, message.data.size(), exporter_.max_record_bytes_)
              : TooLargeText(function_, MessageSize(message), max_payload));
      too_large.status = answer.status;
      message = AnswerMessage(reply_, too_large);
    }
    // After the events, in order on this connection, the status on its first part.
    PublishRecord(exporter_.connection_, message, exporter_.parts_sent_);
    queued_->fetch_sub(1, std::memory_order_relaxed);
  }

  RemoteExporter& exporter_;
  const std::string reply_;
  const std::string function_;
  const std::shared_ptr<const NodeHandle> node_;
  const std::shared_ptr<std::atomic<int>> queued_;
  const bool host_call_;
  PendingCall<RemoteAnswer> promise_;  // host's own calls only
  long status_ = kCallRefused;         // written before promise_ accepts, read after
  std::atomic<int> events_{0};
};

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
      input_parts_(options.max_record_bytes, std::move(budget)) {}

bool RemoteExporter::Start(std::string* error) {
  return connection_.Subscribe(
             subjects_.CallsOf(host_, incarnation_),
             [this](const InMessage& message) { OnCall(message); }, error) &&
         connection_.Subscribe(
             subjects_.AllWho(), [this](const InMessage& message) { OnWho(message); }, error);
}

void RemoteExporter::OnCall(const InMessage& message) {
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
  if (!inputs.ImportFromUtf8(message.data, &error))
    return AnswerAtOnce(reply, kNotARecord, NotARecordText("the inputs", call.function, error));
  if (!node->handle()->IsRunning()) {
    return AnswerAtOnce(reply, kStoppedBeforeRun,
                        "node \"" + node_name + "\" stopped before running " + call.function);
  }
  std::shared_ptr<std::atomic<int>> queued = CounterOf(node_name);
  const int before = queued->fetch_add(1, std::memory_order_relaxed);
  if (before >= max_queued_) {
    queued->fetch_sub(1, std::memory_order_relaxed);
    busy_.fetch_add(1, std::memory_order_relaxed);
    return AnswerAtOnce(reply, kCalleeBusy, BusyText(node_name, before));
  }
  auto sink = std::make_shared<ReplySink>(*this, reply, call.function, node->handle(),
                                          std::move(queued), call.host_call);
  // The sink outlives the hook: the call holds it until after Returned.
  ReplySink* const raw = sink.get();
  std::function<void(long)> returned;
  if (call.host_call) returned = [raw](long status) { raw->Returned(status); };
  node->Start(call.function, call.version, inputs, std::move(sink), std::move(returned));
}

void RemoteExporter::OnWho(const InMessage& message) {
  who_asks_.fetch_add(1, std::memory_order_relaxed);
  // "*": a caller that just started asks every pool at once.
  const std::string asked = Subjects::PoolOf(message.subject);
  const WhoLimit::Clock::time_point now = WhoLimit::Clock::now();
  bool answered = false;
  Beat([&](const std::string& pool) {
    if (asked != "*" && pool != asked) return false;
    const bool allowed = who_limit_.Allow(pool, now);
    answered = answered || allowed;
    return allowed;
  });
  if (!answered) who_unanswered_.fetch_add(1, std::memory_order_relaxed);
}

void RemoteExporter::Beat() {
  input_parts_.Expire(Assemblies<std::string>::Clock::now());
  Beat([](const std::string&) { return true; });
}

void RemoteExporter::Beat(const std::function<bool(const std::string& pool)>& wanted) {
  std::map<std::string, std::vector<Heartbeat::Member>> pools;
  for (const std::shared_ptr<LocalNode>& node : directory_.Nodes())
    pools[node->pool()].push_back({node->name(), node->handle()->Status()});
  for (auto& [pool, members] : pools) {
    if (!wanted(pool)) continue;
    Heartbeat heartbeat{host_, incarnation_, pool, 0, std::move(members)};
    {
      std::lock_guard<std::mutex> hold(mutex_);
      heartbeat.seq = ++seq_;
    }
    const std::string subject = subjects_.Heartbeat(pool, host_);
    for (std::string& text : FormatHeartbeats(heartbeat))
      connection_.Publish(OutMessage{subject, {}, {}, std::move(text)});
  }
}

void RemoteExporter::AddStats(RemoteStats& stats) const {
  stats.served += served_.load(std::memory_order_relaxed);
  stats.busy += busy_.load(std::memory_order_relaxed);
  stats.foreign_replies += foreign_replies_.load(std::memory_order_relaxed);
  stats.who_asks += who_asks_.load(std::memory_order_relaxed);
  stats.who_unanswered += who_unanswered_.load(std::memory_order_relaxed);
  stats.events_dropped += events_dropped_.load(std::memory_order_relaxed);
  stats.parts_sent += parts_sent_.load(std::memory_order_relaxed);
  stats.parts_received += input_parts_.parts_received();
  stats.assemblies_dropped += input_parts_.dropped();
}

std::shared_ptr<std::atomic<int>> RemoteExporter::CounterOf(const std::string& node) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto& counter = queued_[node];
  if (!counter) counter = std::make_shared<std::atomic<int>>(0);
  return counter;
}

void RemoteExporter::AnswerAtOnce(const std::string& reply, long code, const std::string& text) {
  connection_.Publish(AnswerMessage(reply, RemoteAnswer::ZYLError(code, text)));
}

}  // namespace zylruntime::remote
