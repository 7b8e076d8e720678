// Pending remote calls, their settling and their delivery.
#include "remote/remote_calls.h"

#include <map>
#include <utility>
#include <vector>

#include "zylruntime/spin_wait.h"

namespace zylruntime::remote {

namespace {

// Calls waiting for answers from which a new call counts as one of a burst.
constexpr std::size_t kBurst = 16;
// Probes kept for their word: more than the hosts that can be suspect at once.
constexpr std::size_t kMaxProbes = 1024;

std::string OrElse(std::string text, const std::string& otherwise) {
  if (text.empty()) return otherwise;
  return text;
}

}  // namespace

RemoteCalls::RemoteCalls(Transport& transport, std::string inbox, std::string batch_inbox,
                         std::size_t max_record_bytes, std::shared_ptr<AssemblyBudget> budget)
    : transport_(transport),
      inbox_(std::move(inbox)),
      batch_inbox_(OrElse(std::move(batch_inbox), inbox_)),
      max_record_bytes_(max_record_bytes),
      answer_parts_(max_record_bytes, std::move(budget)),
      delivery_([this] { DeliveryLoop(); }) {}

RemoteCalls::~RemoteCalls() {
  Shutdown();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  changed_.notify_one();
  if (delivery_.joinable() && delivery_.get_id() != std::this_thread::get_id()) delivery_.join();
}

long RemoteCalls::Call(const std::shared_ptr<const RemoteNodeRef>& target,
                       const std::string& caller, const std::string& function, int version,
                       const ZYL::Parameters& inputs, std::unique_ptr<Receiver> receiver,
                       bool host_call) {
  // A target whose subject no server would take can only be a fault here:
  // the directory keeps no such member.
  if (!target || target->call_subject().size() > kMaxSubjectBytes) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    return kCallRefused;
  }
  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  auto entry = std::make_shared<Pending>();
  entry->receiver = std::move(receiver);
  entry->target = target;
  entry->function = function;
  entry->deadline_ms = target->deadline_ms();
  entry->deadline = Clock::now() + std::chrono::milliseconds(entry->deadline_ms);

  // Answered without going out: the caller still hears of it, on the
  // delivery thread once Call has returned.
  std::optional<RemoteAnswer> at_once;
  const CallHeaders headers{function, version, entry->deadline_ms, caller, host_call};
  OutMessage message = CallMessage(target->call_subject(), std::string(), headers,
                                   target->IsLive() ? RecordText(inputs) : std::string());
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++in_call_;
    if (closed_) {
      at_once = RemoteAnswer::ZYLError(kNotSent, NotSentText(target->label(), function, true));
    } else if (!target->IsLive()) {
      // Gone between Select and Call: its host stopped it, or was lost.
      at_once = RemoteAnswer::ZYLError(kNodeGone, GoneText(target->label(), function));
    } else if (message.data.size() > max_record_bytes_) {
      at_once = RemoteAnswer::ZYLError(
          kRecordTooLarge, OverCapText(function, message.data.size(), max_record_bytes_));
    } else if (!FitsInParts(message, transport_.MaxPayload())) {
      at_once = RemoteAnswer::ZYLError(
          kRecordTooLarge, TooLargeText(function, MessageSize(message), transport_.MaxPayload()));
    } else {
      // With many calls waiting already, this one's answer comes after
      // theirs anyway: it may go out with the next ones, and its
      // no-responders word then comes back on the batching connection.
      message.may_wait = pending_.size() >= kBurst;
      entry->batch = message.may_wait;
      message.reply = (message.may_wait ? batch_replies_ : replies_).For(id);
      pending_.emplace(id, entry);
      // Recorded before publishing: the answer may come before Publish returns.
      const auto at = deadlines_.emplace(entry->deadline, id).first;
      // Woken only when it sleeps past this deadline: after a delivery it
      // sleeps one call's deadline at most, so that calls one at a time do
      // not wake it twice each.
      recent_ = true;
      recent_deadline_ = std::chrono::milliseconds(entry->deadline_ms);
      wake = at == deadlines_.begin() && idle_ && entry->deadline < sleep_until_ &&
             std::exchange(idle_, false);
    }
  }
  if (wake) changed_.notify_one();
  wake = false;
  if (!at_once && !PublishRecord(transport_, message, parts_sent_)) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Unless something settled it meanwhile; then that stands.
    if (TakeLocked(id))
      at_once = RemoteAnswer::ZYLError(kNotSent, NotSentText(target->label(), function, false));
  }
  if (at_once) {
    auto& counter = at_once->code == kNodeGone         ? gone_
                    : at_once->code == kRecordTooLarge ? too_large_
                                                       : not_sent_;
    counter.fetch_add(1, std::memory_order_relaxed);
    entry->promise.Settle(*at_once);  // stored: Call has not returned
  }
  accepted_.fetch_add(1, std::memory_order_relaxed);
  // Call's last act: what settled it meanwhile goes to the delivery thread now.
  std::optional<RemoteAnswer> early = entry->promise.Accept();
  if (early) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      wake = QueueLocked(std::move(entry), std::move(*early));
    }
    if (wake) changed_.notify_one();
  }
  // The last Call under way may be what Shutdown or the end waits for; they
  // set closed_ before they look at in_call_.
  if (in_call_.fetch_sub(1) == 1 && closed_.load()) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      wake = std::exchange(idle_, false);
    }
    if (wake) changed_.notify_one();
    drained_.notify_all();
  }
  return 0;
}

ReplySubjects::Kind RemoteCalls::CallNumberOf(std::string_view subject, std::uint64_t* id) const {
  const ReplySubjects::Kind kind = replies_.Read(subject, id);
  return kind == ReplySubjects::Kind::kStray ? batch_replies_.Read(subject, id) : kind;
}

void RemoteCalls::OnReply(const InMessage& message) {
  std::uint64_t id = 0;
  switch (CallNumberOf(message.subject, &id)) {
    case ReplySubjects::Kind::kAnswer:
      break;
    case ReplySubjects::Kind::kForged:
      forged_.fetch_add(1, std::memory_order_relaxed);
      return;
    case ReplySubjects::Kind::kStray:
      late_.fetch_add(1, std::memory_order_relaxed);
      return;
  }
  if (message.Header(kPartHeader)) return OnAnswerPart(id, message);

  if (probing_.load(std::memory_order_acquire) != 0) {
    bool probe = false;
    std::function<void()> gone;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const auto found = probes_.find(id);
      if (found != probes_.end()) {
        probe = true;
        if (message.no_responders) gone = std::move(found->second);
        probes_.erase(found);
        probing_.store(probes_.size(), std::memory_order_release);
      }
    }
    if (probe) {
      if (gone) gone();
      return;
    }
  }

  if (message.Header(kAnswerHeader) == std::optional<std::string_view>("event")) {
    Entry entry;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const auto found = pending_.find(id);
      if (found != pending_.end()) entry = found->second;
    }
    // Events and the answer come on one inbox thread, in order: an event
    // runs before its call's answer is taken, or not at all.
    const bool ran = entry && entry->promise.RunEvent(
                                  [&] {
                                    const Reply reply =
                                        ReadReply(message, entry->function, entry->target->label());
                                    if (reply.event)
                                      entry->receiver->OnEvent(*reply.event, reply.answer.record);
                                  },
                                  entry->calling_thread != std::this_thread::get_id());
    if (!ran) late_.fetch_add(1, std::memory_order_relaxed);
    return;
  }

  Entry entry;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    entry = TakeLocked(id);
  }
  if (!entry) {
    late_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (message.no_responders) {
    gone_.fetch_add(1, std::memory_order_relaxed);
    Settle(entry,
           RemoteAnswer::ZYLError(kNodeGone, GoneText(entry->target->label(), entry->function)));
    return;
  }
  answers_.fetch_add(1, std::memory_order_relaxed);
  Settle(entry, ReadReply(message, entry->function, entry->target->label()).answer);
}

void RemoteCalls::FailCallsTo(const RemoteNodeRef& member) {
  std::vector<Entry> lost;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, entry] : pending_)
      if (entry->target.get() == &member) ids.push_back(id);
    for (const std::uint64_t id : ids) lost.push_back(TakeLocked(id));
  }
  for (const Entry& entry : lost) {
    gone_.fetch_add(1, std::memory_order_relaxed);
    Settle(entry,
           RemoteAnswer::ZYLError(kNodeGone, GoneText(entry->target->label(), entry->function)));
  }
}

void RemoteCalls::Probe(const RemoteNodeRef& member, std::function<void()> gone) {
  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return;
    probes_.emplace(id, std::move(gone));
    while (probes_.size() > kMaxProbes) probes_.erase(probes_.begin());
    probing_.store(probes_.size(), std::memory_order_release);
  }
  OutMessage message{member.call_subject(), replies_.For(id), {}, {}};
  message.headers.emplace_back(kProbeHeader, "1");
  probes_sent_.fetch_add(1, std::memory_order_relaxed);
  if (transport_.Publish(message)) return;
  std::lock_guard<std::mutex> hold(mutex_);
  probes_.erase(id);
  probing_.store(probes_.size(), std::memory_order_release);
}

void RemoteCalls::Sweep(int period_ms) {
  std::vector<OutMessage> cancels, waiting;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (pending_.empty()) return;
    // One word per callee incarnation, whichever of its nodes the calls wait on.
    std::map<std::pair<std::string_view, std::string_view>, const RemoteNodeRef*> callees;
    for (const auto& [id, entry] : pending_) {
      const RemoteNodeRef& target = *entry->target;
      callees.emplace(
          std::make_pair(std::string_view(target.host()), std::string_view(target.incarnation())),
          &target);
      if (!entry->cancel_sent && !entry->receiver->Wanted()) {
        entry->cancel_sent = true;
        cancels.push_back(Cancel(id, *entry));
      }
    }
    const std::vector<std::string> inboxes{inbox_, batch_inbox_};
    for (const auto& [key, target] : callees)
      waiting.push_back(WaitingMessage(target->call_subject(), period_ms, inboxes));
  }
  SendCancels(cancels);
  for (const OutMessage& message : waiting) transport_.Publish(message);
}

void RemoteCalls::Shutdown() {
  std::vector<Entry> waiting;
  std::vector<OutMessage> cancels;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!closed_.load()) {
      closed_.store(true);
      for (auto& [id, entry] : pending_) {
        if (!entry->cancel_sent) cancels.push_back(Cancel(id, *entry));
        waiting.push_back(std::move(entry));
      }
      pending_.clear();
      deadlines_.clear();
      answer_parts_.Clear();
    }
  }
  // Before the settlements: a continuation may end the process.
  SendCancels(cancels);
  for (const Entry& entry : waiting) {
    Settle(entry, RemoteAnswer::ZYLError(kDeadlinePassed,
                                         ShutdownText(entry->target->label(), entry->function)));
  }
  // Inside a continuation the rest is delivered after it returns.
  if (delivery_.get_id() == std::this_thread::get_id()) return;
  std::unique_lock<std::mutex> hold(mutex_);
  drained_.wait(hold, [this] { return ready_.empty() && in_call_ == 0 && delivering_ == 0; });
}

void RemoteCalls::AddStats(RemoteStats& stats) const {
  stats.calls_accepted += accepted_.load(std::memory_order_relaxed);
  stats.calls_refused += refused_.load(std::memory_order_relaxed);
  stats.answers += answers_.load(std::memory_order_relaxed);
  stats.late_answers += late_.load(std::memory_order_relaxed);
  stats.deadlines += deadlines_hit_.load(std::memory_order_relaxed);
  stats.gone += gone_.load(std::memory_order_relaxed);
  stats.too_large += too_large_.load(std::memory_order_relaxed);
  stats.forged_answers += forged_.load(std::memory_order_relaxed);
  stats.not_sent += not_sent_.load(std::memory_order_relaxed);
  stats.cancels_sent += cancels_.load(std::memory_order_relaxed);
  stats.probes_sent += probes_sent_.load(std::memory_order_relaxed);
  stats.parts_sent += parts_sent_.load(std::memory_order_relaxed);
  stats.parts_received += answer_parts_.parts_received();
  stats.assemblies_dropped += answer_parts_.dropped();
  std::lock_guard<std::mutex> hold(mutex_);
  stats.pending += pending_.size() + ready_.size() + not_begun_.load(std::memory_order_relaxed);
}

OutMessage RemoteCalls::Cancel(std::uint64_t id, const Pending& entry) const {
  return CancelMessage(entry.target->call_subject(),
                       (entry.batch ? batch_replies_ : replies_).For(id));
}

void RemoteCalls::SendCancels(const std::vector<OutMessage>& cancels) {
  for (const OutMessage& message : cancels) {
    cancels_.fetch_add(1, std::memory_order_relaxed);
    transport_.Publish(message);
  }
}

RemoteCalls::Entry RemoteCalls::TakeLocked(std::uint64_t id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return nullptr;
  Entry entry = std::move(found->second);
  pending_.erase(found);
  deadlines_.erase({entry->deadline, id});
  answer_parts_.Drop(id);
  return entry;
}

void RemoteCalls::Settle(const Entry& entry, RemoteAnswer answer) {
  // Stored instead while Call is on its way out: Call queues it as its last act.
  if (entry->promise.Settle(answer) != PendingCall<RemoteAnswer>::Outcome::kDeliver) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wake = QueueLocked(entry, std::move(answer));
  }
  if (wake) changed_.notify_one();
}

bool RemoteCalls::QueueLocked(Entry entry, RemoteAnswer answer) {
  ready_.push_back(Ready{std::move(entry), std::move(answer)});
  queued_.fetch_add(1, std::memory_order_release);
  // A busy delivery thread looks at the queue again before it waits; an
  // idle one needs one wake-up however many answers come meanwhile.
  return std::exchange(idle_, false);
}

void RemoteCalls::DeliveryLoop() {
  std::unique_lock<std::mutex> hold(mutex_);
  bool spun = false;  // since the last delivery
  while (true) {
    if (!ready_.empty()) {
      // All that is ready at once: one lock for a burst of answers.
      batch_.swap(ready_);
      queued_.fetch_sub(batch_.size(), std::memory_order_relaxed);
      delivering_ = batch_.size();
      not_begun_.store(batch_.size(), std::memory_order_relaxed);
      hold.unlock();
      for (Ready& ready : batch_) {
        not_begun_.fetch_sub(1, std::memory_order_relaxed);
        ready.entry->receiver->Deliver(std::move(ready.answer));
        ready.entry->receiver.reset();
        ready.entry.reset();
      }
      batch_.clear();
      hold.lock();
      delivering_ = 0;
      if (ready_.empty()) drained_.notify_all();  // Shutdown may wait for this
      spun = false;
      continue;
    }
    if (ending_ && in_call_ == 0) return;
    if (!spun && !pending_.empty()) {
      // Answers of a burst come microseconds apart: a short spin spares the
      // inbox thread a wake-up for each of them. With no call waiting, no
      // answer can come: the spin would only cost the time of one call.
      spun = true;
      hold.unlock();
      SpinUntil([this] { return queued_.load(std::memory_order_acquire) != 0; });
      hold.lock();
      continue;
    }
    spun = false;
    if (deadlines_.empty()) {
      idle_ = true;
      if (std::exchange(recent_, false)) {
        // Calls came lately: the next one's deadline is about as far off.
        sleep_until_ = Clock::now() + recent_deadline_;
        changed_.wait_until(hold, sleep_until_);
      } else {
        sleep_until_ = Clock::time_point::max();
        changed_.wait(hold);
      }
      idle_ = false;
      continue;
    }
    const auto [when, id] = *deadlines_.begin();
    if (Clock::now() < when) {
      idle_ = true;
      sleep_until_ = when;
      changed_.wait_until(hold, when);
      idle_ = false;
      continue;
    }
    const Entry entry = TakeLocked(id);
    std::vector<OutMessage> cancels;
    if (!entry->cancel_sent) cancels.push_back(Cancel(id, *entry));
    hold.unlock();
    // Nobody waits for it any more: the callee drops it, or interrupts it.
    SendCancels(cancels);
    deadlines_hit_.fetch_add(1, std::memory_order_relaxed);
    Settle(entry, RemoteAnswer::ZYLError(
                      kDeadlinePassed,
                      DeadlineText(entry->target->label(), entry->function, entry->deadline_ms)));
    hold.lock();
  }
}

}  // namespace zylruntime::remote
