// Pending remote calls and their settling.
#include "remote/remote_calls.h"

#include <vector>

namespace zylruntime::remote {

namespace {

// Calls waiting for answers from which a new call counts as one of a burst.
constexpr std::size_t kBurst = 16;

}  // namespace

RemoteCalls::RemoteCalls(Transport& transport, std::string inbox)
    : transport_(transport), inbox_(std::move(inbox)), timer_([this] { TimerLoop(); }) {}

RemoteCalls::~RemoteCalls() { Shutdown(); }

long RemoteCalls::Call(const std::shared_ptr<const RemoteNodeRef>& target,
                       const std::string& caller, const std::string& function, int version,
                       const ZYL::Parameters& inputs, std::unique_ptr<Receiver> receiver,
                       bool host_call) {
  if (!target || !target->IsLive() || target->call_subject().size() > kMaxSubjectBytes)
    return kCallRefused;
  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  auto entry = std::make_shared<Pending>();
  entry->receiver = std::move(receiver);
  entry->target = target;
  entry->function = function;
  entry->deadline_ms = target->deadline_ms();
  entry->deadline = Clock::now() + std::chrono::milliseconds(entry->deadline_ms);

  OutMessage message = CallMessage(
      target->call_subject(), replies_.For(id),
      CallHeaders{function, version, entry->deadline_ms, caller, host_call}, inputs.ExportToUtf8());
  const std::size_t size = MessageSize(message);
  const bool too_large = size > transport_.MaxPayload();
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return kCallRefused;
    if (too_large) {
      // Answered from the timer thread: never inside Call.
      entry->decided = RemoteAnswer::ZYLError(
          kRecordTooLarge, TooLargeText(function, size, transport_.MaxPayload()));
      ready_.push_back(entry);
      wake = true;
    } else {
      // With many calls waiting already, this one's answer comes after
      // theirs anyway: it may go out with the next ones.
      message.may_wait = pending_.size() >= kBurst;
      pending_.emplace(id, entry);
      // Recorded before publishing: the answer may come before Publish returns.
      const auto at = deadlines_.emplace(entry->deadline, id).first;
      wake = at == deadlines_.begin();  // the timer sleeps until a later one
    }
  }
  if (wake) changed_.notify_all();
  if (too_large) {
    too_large_.fetch_add(1, std::memory_order_relaxed);
  } else if (!transport_.Publish(message)) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Taken back unless something settled it meanwhile; then it stands.
    if (TakeLocked(id)) {
      entry->phase.store(kRefused, std::memory_order_release);
      refused_.fetch_add(1, std::memory_order_relaxed);
      return kCallRefused;
    }
  }
  accepted_.fetch_add(1, std::memory_order_relaxed);
  entry->phase.store(kReturned, std::memory_order_release);
  return 0;
}

void RemoteCalls::OnReply(const InMessage& message) {
  std::uint64_t id = 0;
  switch (replies_.Read(message.subject, &id)) {
    case ReplySubjects::Kind::kAnswer:
      break;
    case ReplySubjects::Kind::kForged:
      forged_.fetch_add(1, std::memory_order_relaxed);
      return;
    case ReplySubjects::Kind::kStray:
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
    if (!entry) return;
    const Reply reply = ReadReply(message, entry->function, entry->target->label());
    // Events and the answer come on one delivery thread, in order.
    if (reply.event) entry->receiver->OnEvent(*reply.event, reply.answer.record);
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
    if (closed_ && !timer_.joinable()) return;
    closed_ = true;
    for (auto& [id, entry] : pending_) waiting.push_back(std::move(entry));
    pending_.clear();
    deadlines_.clear();
  }
  changed_.notify_all();
  for (const Entry& entry : waiting) {
    Settle(entry, RemoteAnswer::ZYLError(kDeadlinePassed,
                                         ShutdownText(entry->target->label(), entry->function)));
  }
  if (timer_.joinable() && timer_.get_id() != std::this_thread::get_id()) timer_.join();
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
  std::lock_guard<std::mutex> hold(mutex_);
  stats.pending += pending_.size() + ready_.size();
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
  if (entry->phase.load(std::memory_order_acquire) == kReturned) {
    entry->receiver->Deliver(std::move(answer));
    entry->receiver.reset();
    return;
  }
  // Call has not returned yet, and this may be its own thread (an answer
  // delivered inside Publish): the timer thread waits for it instead.
  entry->decided = std::move(answer);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ready_.push_back(entry);
  }
  changed_.notify_all();
}

void RemoteCalls::TimerLoop() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (true) {
    if (!ready_.empty()) {
      const Entry entry = std::move(ready_.front());
      ready_.pop_front();
      hold.unlock();
      // Call is on its way out: it only has its phase left to set.
      int phase = entry->phase.load(std::memory_order_acquire);
      while (phase == kCalling) {
        std::this_thread::yield();
        phase = entry->phase.load(std::memory_order_acquire);
      }
      if (phase == kReturned) entry->receiver->Deliver(std::move(*entry->decided));
      entry->receiver.reset();
      hold.lock();
      continue;
    }
    if (closed_ && pending_.empty()) return;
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
