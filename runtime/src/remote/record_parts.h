// Records larger than one message travel in parts: the same subject and
// reply subject, in order on one connection, each part a slice of the
// record text. The first part carries every header the whole message has,
// plus Zyl-Part and Zyl-Size; the others Zyl-Part alone. A message without
// Zyl-Part is whole. The receiver puts the parts back together under its
// own cap and a budget shared by everything it is putting together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/transport.h"

namespace zylruntime::remote {

inline constexpr char kPartHeader[] = "Zyl-Part";  // "I/N", 1 <= I <= N
inline constexpr char kSizeHeader[] = "Zyl-Size";  // on part 1: the record text's bytes

// Room kept in each part for its headers: a part carries at most
// MaxPayload minus this of the record (less when the headers take more).
inline constexpr std::size_t kPartHeaderRoom = 1024;

// Whether `message` can go out: whole, or in parts whose headers leave room.
bool FitsInParts(const OutMessage& message, std::size_t max_payload);

// `message` as the messages that carry it: itself when it fits
// `max_payload`, else its parts in order. Empty when it cannot go out.
std::vector<OutMessage> SplitIntoParts(const OutMessage& message, std::size_t max_payload);

// Publishes `message` whole or in parts, in order; false at the first one
// the transport refuses (the rest are not sent). Counts parts in `parts`.
bool PublishRecord(Transport& transport, const OutMessage& message,
                   std::atomic<std::uint64_t>& parts);

// The most messages an answer of at most `max_record_bytes` of text takes
// at `max_payload`, with headers within kPartHeaderRoom.
std::size_t MostParts(std::size_t max_record_bytes, std::size_t max_payload);

// The bytes all assemblies in progress may hold at once, shared by the
// caller's and the callee's side of a network.
class AssemblyBudget {
 public:
  explicit AssemblyBudget(std::size_t limit) : limit_(limit) {}
  // Twice `max_record_bytes`: one record at the cap and another under way.
  static std::shared_ptr<AssemblyBudget> For(std::size_t max_record_bytes);
  bool Reserve(std::size_t bytes);
  void Release(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }
  std::size_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// A message put back together: owns what an InMessage only views.
struct WholeMessage {
  std::string subject;
  std::string reply;
  Headers headers;
  std::string data;
  InMessage View() const { return InMessage{subject, reply, headers, data}; }
};

// Zyl-Part read strictly: decimal digits only, 1 <= I <= N.
struct PartNumber {
  std::uint64_t index = 0;
  std::uint64_t count = 0;
};
std::optional<PartNumber> ReadPartNumber(const InMessage& part);
// Zyl-Size read strictly: decimal digits only.
std::optional<std::size_t> ReadPartSize(const InMessage& part);

// One record being put back together.
class Assembly {
 public:
  enum class Outcome {
    kMore,        // taken; more parts to come
    kWhole,       // the last part: the record is whole
    kOverCap,     // Zyl-Size over the cap: refused, later parts are strays
    kOverBudget,  // the budget cannot hold it: refused, later parts are strays
    kBroken,      // unreadable numbers, a gap, a duplicate, another N, too many bytes
    kStray,       // a later part with no assembly: of one refused or dropped before
  };
  struct Result {
    Outcome outcome = Outcome::kStray;
    WholeMessage whole;     // kWhole
    std::size_t total = 0;  // the Zyl-Size read, when read
    Headers headers;        // the first part's, when known: whose call it was
    std::string why;        // kBroken
  };

  // Starts from `part`, numbered 1 of `number.count`: `started` set and
  // kMore (kWhole when it is the only part), or why not.
  static Result Start(PartNumber number, const InMessage& part, std::size_t cap,
                      AssemblyBudget& budget, std::optional<Assembly>* started);
  // A later part; on any outcome but kMore the assembly is done with.
  Result Add(PartNumber number, const InMessage& part);
  const Headers& headers() const { return message_.headers; }

  Assembly(Assembly&& other) noexcept;
  Assembly& operator=(Assembly&&) = delete;
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;
  ~Assembly();

 private:
  Assembly(const InMessage& first, std::uint64_t count, std::size_t total, AssemblyBudget& budget);
  Result Broken(std::string why) const;

  WholeMessage message_;
  std::uint64_t count_ = 0;
  std::uint64_t next_ = 2;
  std::size_t total_ = 0;
  AssemblyBudget* budget_;  // `total_` reserved there; null once moved from
};

// The records being put back together, by whatever tells them apart (the
// caller's call number, the callee's reply subject).
template <class Key>
class Assemblies {
 public:
  using Clock = std::chrono::steady_clock;

  Assemblies(std::size_t cap, std::shared_ptr<AssemblyBudget> budget)
      : cap_(cap), budget_(budget ? std::move(budget) : AssemblyBudget::For(cap)) {}

  // A message with Zyl-Part for `key`. A first part starts an assembly
  // (a second first part breaks the one under way), a later one continues
  // it; whatever ends it frees it. `expires`: when Expire may drop it.
  Assembly::Result Add(const Key& key, const InMessage& part,
                       Clock::time_point expires = Clock::time_point::max()) {
    parts_received_.fetch_add(1, std::memory_order_relaxed);
    const std::optional<PartNumber> number = ReadPartNumber(part);
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = open_.find(key);
    Assembly::Result result;
    if (found != open_.end() && (!number || number->index == 1)) {
      // Unreadable, or a second first part: the one under way is broken.
      result.headers = found->second.assembly.headers();
      result.outcome = Assembly::Outcome::kBroken;
      result.why = number ? "part 1 came twice" : "its part number is not I/N";
      Erase(found);
    } else if (found != open_.end()) {
      result = found->second.assembly.Add(*number, part);
      if (result.outcome != Assembly::Outcome::kMore) Erase(found);
    } else if (!number) {
      result.outcome = Assembly::Outcome::kBroken;
      result.why = "its part number is not I/N";
    } else if (number->index == 1) {
      std::optional<Assembly> started;
      result = Assembly::Start(*number, part, cap_, *budget_, &started);
      if (started) {
        open_.emplace(key, Open{std::move(*started), expires});
        size_.store(open_.size(), std::memory_order_relaxed);
      }
    }  // else a later part of an assembly refused or dropped before: a stray
    if (result.outcome != Assembly::Outcome::kMore && result.outcome != Assembly::Outcome::kWhole &&
        result.outcome != Assembly::Outcome::kStray)
      dropped_.fetch_add(1, std::memory_order_relaxed);
    return result;
  }

  // Frees the assembly of `key`, if any: its call is settled.
  void Drop(const Key& key) {
    if (size_.load(std::memory_order_relaxed) == 0) return;  // the common case: none at all
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = open_.find(key);
    if (found == open_.end()) return;
    Erase(found);
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    dropped_.fetch_add(open_.size(), std::memory_order_relaxed);
    open_.clear();
    size_.store(0, std::memory_order_relaxed);
  }
  // Drops the assemblies expired by `now`; how many.
  std::size_t Expire(Clock::time_point now) {
    if (size_.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t expired = 0;
    for (auto at = open_.begin(); at != open_.end();) {
      if (at->second.expires > now) {
        ++at;
        continue;
      }
      at = open_.erase(at);
      ++expired;
    }
    size_.store(open_.size(), std::memory_order_relaxed);
    dropped_.fetch_add(expired, std::memory_order_relaxed);
    return expired;
  }

  std::size_t size() const { return size_.load(std::memory_order_relaxed); }
  std::size_t cap() const { return cap_; }
  const AssemblyBudget& budget() const { return *budget_; }
  std::uint64_t parts_received() const { return parts_received_.load(std::memory_order_relaxed); }
  // Assemblies ended without their record: refused, broken, expired, settled.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Open {
    Assembly assembly;
    Clock::time_point expires;
  };
  using Map = std::map<Key, Open, std::less<>>;
  void Erase(typename Map::iterator at) {
    open_.erase(at);
    size_.store(open_.size(), std::memory_order_relaxed);
  }

  const std::size_t cap_;
  const std::shared_ptr<AssemblyBudget> budget_;
  std::mutex mutex_;
  Map open_;  // guarded by mutex_
  std::atomic<std::size_t> size_{0};
  std::atomic<std::uint64_t> parts_received_{0}, dropped_{0};
};

}  // namespace zylruntime::remote
