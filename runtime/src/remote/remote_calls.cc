// Pending remote calls, their settling and their delivery.
#include "remote/remote_calls.h"

#include <charconv>
#include <vector>

namespace zylruntime::remote {

namespace {

// Calls waiting for answers from which a new call counts as one of a burst.
constexpr std::size_t kBurst = 16;

}  // namespace

RemoteCalls::RemoteCalls(Transport& transport, std::string inbox, std::string batch_inbox)
    : transport_(transport),
      inbox_(std::move(inbox)),
      batch_inbox_(batch_inbox.empty() ? inbox_ : std::move(batch_inbox)),
      delivery_([this] { DeliveryLoop(); }) {}

RemoteCalls::~RemoteCalls() {
  Shutdown();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (delivery_.joinable() && delivery_.get_id() != std::this_thread::get_id()) delivery_.join();
}

long RemoteCalls::Call(const std::shared_ptr<const RemoteNodeRef>& target,
                       const std::string& caller, const std::string& function, int version,
                       const ZYL::Parameters& inputs, std::unique_ptr<Receiver> receiver,
                       bool host_call) {
  if (!target) {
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
                                   target->IsLive() ? inputs.ExportToUtf8() : std::string());
  const std::size_t size = MessageSize(message);
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++in_call_;
    if (closed_) {
      at_once = RemoteAnswer::ZYLError(kNotSent, NotSentText(target->label(), function, true));
    } else if (!target->IsLive()) {
      // Gone between Select and Call: its host stopped it, or was lost.
      at_once = RemoteAnswer::ZYLError(kNodeGone, GoneText(target->label(), function));
    } else if (size > transport_.MaxPayload()) {
      at_once = RemoteAnswer::ZYLError(kRecordTooLarge,
                                       TooLargeText(function, size, transport_.MaxPayload()));
    } else {
      // With many calls waiting already, this one's answer comes after
      // theirs anyway: it may go out with the next ones, and its
      // no-responders word then comes back on the batching connection.
      message.may_wait = pending_.size() >= kBurst;
      message.reply = (message.may_wait ? batch_inbox_ : inbox_) + "." + std::to_string(id);
      pending_.emplace(id, entry);
      // Recorded before publishing: the answer may come before Publish returns.
      const auto at = deadlines_.emplace(entry->deadline, id).first;
      wake = at == deadlines_.begin();  // the delivery thread sleeps until a later one
    }
  }
  if (wake) changed_.notify_all();
  if (!at_once && !transport_.Publish(message)) {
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
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (early) ready_.push_back(Ready{std::move(entry), std::move(*early)});
    --in_call_;
  }
  changed_.notify_all();
  return 0;
}

bool RemoteCalls::CallNumberOf(std::string_view subject, std::uint64_t* id) const {
  for (const std::string* inbox : {&inbox_, &batch_inbox_}) {
    if (subject.size() <= inbox->size() + 1 || subject.compare(0, inbox->size(), *inbox) != 0 ||
        subject[inbox->size()] != '.')
      continue;
    const std::string_view token = subject.substr(inbox->size() + 1);
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), *id);
    return parsed.ec == std::errc() && parsed.ptr == token.data() + token.size();
  }
  return false;
}

void RemoteCalls::OnReply(const InMessage& message) {
  std::uint64_t id = 0;
  if (!CallNumberOf(message.subject, &id)) {
    late_.fetch_add(1, std::memory_order_relaxed);
    return;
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
    const bool ran = entry && entry->promise.RunEvent([&] {
      const Reply reply = ReadReply(message, entry->function, entry->target->label());
      if (reply.event) entry->receiver->OnEvent(*reply.event, reply.answer.record);
    });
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

void RemoteCalls::Shutdown() {
  std::vector<Entry> waiting;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!closed_) {
      closed_ = true;
      for (auto& [id, entry] : pending_) waiting.push_back(std::move(entry));
      pending_.clear();
      deadlines_.clear();
    }
  }
  for (const Entry& entry : waiting) {
    Settle(entry, RemoteAnswer::ZYLError(kDeadlinePassed,
                                         ShutdownText(entry->target->label(), entry->function)));
  }
  // Inside a continuation the rest is delivered after it returns.
  if (delivery_.get_id() == std::this_thread::get_id()) return;
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return ready_.empty() && in_call_ == 0 && !delivering_; });
}

void RemoteCalls::AddStats(RemoteStats& stats) const {
  stats.calls_accepted += accepted_.load(std::memory_order_relaxed);
  stats.calls_refused += refused_.load(std::memory_order_relaxed);
  stats.answers += answers_.load(std::memory_order_relaxed);
  stats.late_answers += late_.load(std::memory_order_relaxed);
  stats.deadlines += deadlines_hit_.load(std::memory_order_relaxed);
  stats.gone += gone_.load(std::memory_order_relaxed);
  stats.too_large += too_large_.load(std::memory_order_relaxed);
  stats.not_sent += not_sent_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> hold(mutex_);
  stats.pending += pending_.size() + ready_.size() + (delivering_ ? 1 : 0);
}

RemoteCalls::Entry RemoteCalls::TakeLocked(std::uint64_t id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return nullptr;
  Entry entry = std::move(found->second);
  pending_.erase(found);
  deadlines_.erase({entry->deadline, id});
  return entry;
}

void RemoteCalls::Settle(const Entry& entry, RemoteAnswer answer) {
  // Stored instead while Call is on its way out: Call queues it as its last act.
  if (entry->promise.Settle(answer) != PendingCall<RemoteAnswer>::Outcome::kDeliver) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ready_.push_back(Ready{entry, std::move(answer)});
  }
  changed_.notify_all();
}

void RemoteCalls::DeliveryLoop() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (true) {
    if (!ready_.empty()) {
      Ready ready = std::move(ready_.front());
      ready_.pop_front();
      delivering_ = true;
      hold.unlock();
      ready.entry->receiver->Deliver(std::move(ready.answer));
      ready.entry->receiver.reset();
      ready.entry.reset();
      hold.lock();
      delivering_ = false;
      if (ready_.empty()) changed_.notify_all();  // Shutdown may wait for this
      continue;
    }
    if (ending_ && in_call_ == 0) return;
    if (deadlines_.empty()) {
      changed_.wait(hold);
      continue;
    }
    const auto [when, id] = *deadlines_.begin();
    if (Clock::now() < when) {
      changed_.wait_until(hold, when);
      continue;
    }
    const Entry entry = TakeLocked(id);
    hold.unlock();
    deadlines_hit_.fetch_add(1, std::memory_order_relaxed);
    Settle(entry, RemoteAnswer::ZYLError(
                      kDeadlinePassed,
                      DeadlineText(entry->target->label(), entry->function, entry->deadline_ms)));
    hold.lock();
  }
}

}  // namespace zylruntime::remote
