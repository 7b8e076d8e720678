// Answering the services protocol.
#include "remote/service_responder.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "remote/nats_connection.h"
#include "zylruntime/service_survey.h"

namespace zylruntime::remote {

namespace {

// Answers the services protocol's PING, INFO and STATS requests for this process. OnRequest takes
// each message through three gates: the subject must address this instance, the reply subject must
// be allowed, and the current time window must have room. Only then is the state source asked and
// its state published as JSON, within the transport's payload limit. DescribeProcess builds such a
// state from a process's endpoints, and AnswerServices ties a responder to a connection. The
// window is guarded by a mutex, while the totals are atomics that can be read at any time.
constexpr std::string_view kPrefix = "$SRV.";

// The next token of `subject` from `at`, moving `at` past its dot.
std::string_view NextToken(std::string_view subject, std::size_t& at) {
  const std::size_t dot = subject.find('.', at);
  const std::size_t end = dot == std::string_view::npos ? subject.size() : dot;
  const std::string_view token = subject.substr(at, end - at);
  // npos means that no token is left. After a trailing dot `at` is the size instead, so "a."
  // yields "a" and then an empty token, which both callers turn down.
  at = dot == std::string_view::npos ? std::string_view::npos : dot + 1;
  return token;
}

}  // namespace

ServiceResponder::ServiceResponder(Transport& transport, const Subjects& subjects, std::string id,
                                   StateSource source)
    : transport_(transport), subjects_(subjects), id_(std::move(id)), source_(std::move(source)) {}

std::optional<ServiceVerb> ServiceResponder::Addressed(std::string_view subject) const {
  if (subject.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::size_t at = kPrefix.size();
  const std::string_view verb_token = NextToken(subject, at);
  std::optional<ServiceVerb> verb;
  if (verb_token == "PING") verb = ServiceVerb::kPing;
  if (verb_token == "INFO") verb = ServiceVerb::kInfo;
  if (verb_token == "STATS") verb = ServiceVerb::kStats;
  if (!verb) return std::nullopt;
  // The subject may stop after the verb, the name or the id, and each stop addresses fewer
  // instances; a token after the id makes it no request of ours.
  if (at == std::string_view::npos) return verb;  // every service
  if (NextToken(subject, at) != kServiceName) return std::nullopt;
  if (at == std::string_view::npos) return verb;  // every instance of ours
  if (NextToken(subject, at) != id_ || at != std::string_view::npos) return std::nullopt;
  return verb;
}

bool ServiceResponder::MayReplyTo(std::string_view reply) const {
  if (reply.empty() || reply.size() > kMaxSubjectBytes || reply[0] == '$') return false;
  for (std::size_t at = 0; at != std::string_view::npos;) {
    const std::string_view token = NextToken(reply, at);
    if (token.empty() || token == "*" || token == ">") return false;
  }
  // The cast matters where char is signed: bytes from 0x80 up would be negative and be refused as
  // control characters.
  for (const char c : reply)
    if (static_cast<unsigned char>(c) <= 0x20U || c == '\x7f') return false;
  // This network's subjects take answers only on a caller's inbox.
  if (reply.substr(0, 4) == "zyl.") return subjects_.IsReply(reply);
  return true;
}

// The caller must hold mutex_. Windows are fixed, not sliding: the first request at or after the
// end of one opens the next and resets the count.
bool ServiceResponder::Allow(Clock::time_point now) {
  if (now - window_start_ >= kWindow) {
    window_start_ = now;
    window_answers_ = 0;
  }
  // Compares the count before adding, so with a limit of 100 the counts 0 to 99 pass and the next
  // request is refused.
  return window_answers_++ < kMaxAnswersPerWindow;
}

void ServiceResponder::OnRequest(const InMessage& message) {
  const std::optional<ServiceVerb> verb = Addressed(message.subject);
  // Requests meant for others are dropped before the counters, so they show up neither as answered
  // nor as refused.
  if (!verb || message.no_responders) return;
  bool allowed = MayReplyTo(message.reply);
  // Only a request with an allowed reply subject is charged to the window; the others cannot use
  // up its answers.
  if (allowed) {
    std::lock_guard<std::mutex> hold(mutex_);
    allowed = Allow(Clock::now());
  }
  (allowed ? answered_ : refused_).fetch_add(1, std::memory_order_relaxed);
  if (!allowed) return;
  OutMessage answer{std::string(message.reply), {}, {}, {}};
  // The state is gathered after mutex_ is released, so a source may take locks of its own, as the
  // pool server's does.
  answer.data = FormatServiceAnswer(*verb, source_(), transport_.MaxPayload());
  transport_.Publish(answer);
}

ServiceState DescribeProcess(const std::string& host, const std::string& incarnation,
                             const std::string& cluster, const std::string& started,
                             std::vector<EndpointState> endpoints) {
  ServiceState state;
  state.id = incarnation;
#ifdef ZYL_RUNTIME_VERSION
  state.version = ZYL_RUNTIME_VERSION;
#else
  state.version = "0.0.0";
#endif
  state.started = started;
  std::vector<std::string> pools;
  std::string pool_list;
  // Lists each pool once, in order of first appearance: endpoints in pools a, b, a give "a,b". It
  // must run before `endpoints` is moved from below.
  for (const EndpointState& endpoint : endpoints) {
    if (std::find(pools.begin(), pools.end(), endpoint.pool) != pools.end()) continue;
    pools.push_back(endpoint.pool);
    pool_list += (pool_list.empty() ? "" : ",") + endpoint.pool;
  }
  state.metadata = {{"host", host},
                    {"incarnation", incarnation},
                    {"cluster", cluster},
                    {"pools", pool_list},
                    {"program", program_invocation_short_name}};
  state.endpoints = std::move(endpoints);
  return state;
}

std::unique_ptr<ServiceResponder> AnswerServices(NatsConnection& connection,
                                                 const Subjects& subjects, std::string id,
                                                 ServiceResponder::StateSource source) {
  auto services =
      std::make_unique<ServiceResponder>(connection, subjects, std::move(id), std::move(source));
  // Refers to the object on the heap, so it stays valid when the unique_ptr is moved to the
  // caller, who must keep the responder for as long as the connection may deliver to it.
  ServiceResponder& answering = *services;
  std::string error;
  if (!connection.Subscribe(
          ServiceResponder::kSubscription,
          [&answering](const InMessage& message) { answering.OnRequest(message); }, &error))
    std::fprintf(stderr, "zylruntime: nats: no answers to the services protocol: %s\n",
                 error.c_str());
  // Returned even when the subscription failed; the responder then simply gets no requests.
  return services;
}

}  // namespace zylruntime::remote
