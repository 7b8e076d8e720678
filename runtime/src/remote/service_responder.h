// The services protocol on this process's connection: PING, INFO and STATS
// on $SRV.VERB, $SRV.VERB.NAME and $SRV.VERB.NAME.ID, answered with what the
// process states of itself and its nodes. Requests come from anyone on the
// servers: their bodies are ignored, their reply subjects checked, and the
// answers bounded in size and in number.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/service_json.h"
#include "remote/subjects.h"
#include "remote/transport.h"

namespace zylruntime::remote {

class NatsConnection;

class ServiceResponder {
 public:
  using Clock = std::chrono::steady_clock;
  // What the process states now; called on the delivery thread for each
  // request answered, so it must not wait.
  using StateSource = std::function<ServiceState()>;

  // Every request of the protocol, whatever service it names, in one
  // subscription (one delivery thread); the others are ignored.
  static constexpr char kSubscription[] = "$SRV.>";
  // At most this many answers in any one window: a flood of requests costs
  // this process no more than that.
  static constexpr int kMaxAnswersPerWindow = 100;
  static constexpr std::chrono::milliseconds kWindow{100};

  // `transport` and `subjects` outlive the responder; `id` is the instance's
  // id, a subject token.
  ServiceResponder(Transport& transport, const Subjects& subjects, std::string id,
                   StateSource source);

  void OnRequest(const InMessage& message);

  // The verb `subject` asks of this instance, or none when it addresses
  // another service or instance or is no request of the protocol.
  std::optional<ServiceVerb> Addressed(std::string_view subject) const;
  // Whether an answer may go to `reply`: a plain subject (no wildcard or
  // empty token, no blank or control character, bounded), none of the
  // system's ($…) and none of this network's own but a caller's inbox. An
  // answer on another request subject would set every responder answering
  // again; on an API subject, acting in this host's name.
  bool MayReplyTo(std::string_view reply) const;

  std::uint64_t answered() const { return answered_.load(std::memory_order_relaxed); }
  // Refused: a reply subject not allowed, or past the limit.
  std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

 private:
  bool Allow(Clock::time_point now);

  Transport& transport_;
  const Subjects& subjects_;
  const std::string id_;
  const StateSource source_;

  std::mutex mutex_;
  // Guarded by mutex_:
  Clock::time_point window_start_{};
  int window_answers_ = 0;
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<std::uint64_t> refused_{0};
};

// What a serving process states of itself: its incarnation as the id, the
// runtime's version, when it started (RFC 3339), and the metadata (host,
// incarnation, cluster, its endpoints' pools, the program).
ServiceState DescribeProcess(const std::string& host, const std::string& incarnation,
                             const std::string& cluster, const std::string& started,
                             std::vector<EndpointState> endpoints);

// A responder for `connection`, subscribed to every request of the protocol.
// A refused subscription is a line, not a failure: a host under a permission
// template without the protocol's subjects serves on, unlisted.
std::unique_ptr<ServiceResponder> AnswerServices(NatsConnection& connection,
                                                 const Subjects& subjects, std::string id,
                                                 ServiceResponder::StateSource source);

}  // namespace zylruntime::remote
