// Pool members that are not module nodes, on the network across hosts.
#include "zylruntime/remote_pool_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "remote/heartbeat.h"
#include "remote/identity.h"
#include "remote/nats_connection.h"
#include "remote/remote_node_ref.h"
#include "remote/service_responder.h"
#include "remote/subjects.h"
#include "remote/who_limit.h"
#include "remote/wire.h"
#include "zylruntime/network.h"

namespace zylruntime {

namespace remote {

namespace {

// Serves one pool of named members over NATS, under this host's name and an incarnation made anew
// for each server. Start checks the names, connects, subscribes, waits for the server's
// confirmation and then announces the members as live. From then on OnCall answers calls on their
// reply subjects, while a thread repeats the heartbeat and a who request draws an extra one. Stop
// ends that thread, sends a last heartbeat with the members gone and drains the connection. The
// mutex guards the stopped flag and the heartbeat's sequence number, which are used from more than
// one thread.
class PoolServer final : public RemotePoolServer {
 public:
  PoolServer(const RemoteOptions& options, Pool pool, Handler handler)
      : options_(options),
        subjects_(options.cluster),
        host_(options.host.empty() ? MachineName() : options.host),
        incarnation_(NewIncarnation()),
        pool_(std::move(pool)),
        handler_(std::move(handler)),
        who_limit_(std::chrono::milliseconds(options.heartbeat_ms)),
        started_(Rfc3339(std::chrono::system_clock::now())) {
    // A member named twice gets one set of counters, since try_emplace leaves an existing entry
    // alone. OnCall and the services answer look members up here without a lock.
    for (const std::string& member : pool_.members) counters_.try_emplace(member);
  }
  ~PoolServer() override { Stop(); }

  // On false, `error` holds the reason and no heartbeat thread runs, which is how Stop later knows
  // that there is nothing to withdraw.
  bool Start(std::string* error) {
    std::optional<std::string> problem = NameError("host name", host_);
    if (!problem) problem = NameError("cluster name", options_.cluster);
    if (!problem) problem = NameError("pool name", pool_.name);
    // The first bad name is the one reported; later members are not checked once a problem is set.
    for (const std::string& member : pool_.members)
      if (!problem) problem = NameError("member name", member);
    if (problem) {
      *error = *problem;
      return false;
    }
    connection_ = NatsConnection::Connect(options_, host_ + "/" + incarnation_, error);
    if (!connection_) return false;
    // Calls are subscribed before who requests, because a who request is answered with a live
    // heartbeat and callers may act on it at once.
    if (!connection_->Subscribe(
            subjects_.CallsOf(host_, incarnation_),
            [this](const InMessage& message) { OnCall(message); }, error) ||
        !connection_->Subscribe(
            subjects_.AllWho(),
            [this](const InMessage& message) {
              // The limit is asked last, so a who request for another pool does not use up this
              // pool's allowance.
              const std::string pool = Subjects::PoolOf(message.subject);
              if ((pool == kEveryPool || pool == pool_.name) &&
                  who_limit_.Allow(pool_.name, WhoLimit::Clock::now()))
                Beat(RemoteNodeRef::kLive);
            },
            error)) {
      return false;
    }
    // Refusal is read after this wait, when the server has had the chance to turn the
    // subscriptions down.
    if (!connection_->Flush(2000)) {
      *error = "the NATS server did not confirm the subscriptions";
      return false;
    }
    // As for a network: a user that may not act as this host stops here.
    if (const std::string refusal = connection_->Refusal(); !refusal.empty()) {
      *error = "the NATS user may not act as host \"" + host_ + "\": " + refusal;
      return false;
    }
    connection_->LogErrors();
    // This comes after the refusal check on purpose: a user without the services subjects can
    // still serve calls.
    AnswerServices();
    Beat(RemoteNodeRef::kLive);
    beats_ = std::thread([this] { BeatLoop(); });
    return true;
  }

  void Stop() override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    changed_.notify_all();
    // After a failed Start connection_ may be null, so nothing below may run then.
    if (!beats_.joinable()) return;  // never announced
    // Joined before the last heartbeat, so that the loop cannot announce the members as live after
    // they were announced as gone.
    beats_.join();
    // Callers drop the members at once instead of at their expiry.
    Beat(RemoteNodeRef::kGone);
    connection_->Drain(options_.drain_ms);
  }

  const std::string& host() const override { return host_; }

 private:
  // The checks run from cheap to costly: reply subject, headers, member, function and version,
  // then the inputs. A call for an unknown member is answered but not counted, as there are no
  // counters to charge it to.
  void OnCall(const InMessage& message) {
    // Nobody waits for it, or the reply subject is no caller's inbox.
    if (message.reply.empty() || !subjects_.IsReply(message.reply)) return;
    const std::string reply(message.reply);
    CallHeaders call;
    if (!ReadCallHeaders(message, &call))
      return Answer(reply, RemoteAnswer::ZYLError(kNotARecord, "a call without its function"));
    const std::string member = Subjects::NodeOfCall(message.subject);
    const auto counted = counters_.find(member);
    if (counted == counters_.end()) {
      return Answer(
          reply, RemoteAnswer::ZYLError(kNodeGone, GoneText(host_ + "/" + member, call.function)));
    }
    EndpointCounters& counters = counted->second;
    // Every member of the pool serves the same single function, and both its name and its version
    // must match exactly.
    if (call.function != pool_.function || call.version != pool_.version) {
      return Refuse(
          counters, reply,
          RemoteAnswer::ZYLError(kNoSuchFunction,
                                 "no function \"" + call.function + "\" in version " +
                                     std::to_string(call.version) + " on node \"" + member + "\""));
    }
    ZYL::Parameters record;
    std::string reason;
    if (!record.ImportFromUtf8(message.data, &reason)) {
      return Refuse(
          counters, reply,
          RemoteAnswer::ZYLError(kNotARecord, NotARecordText("the inputs", call.function, reason)));
    }
    // Reached only by calls that passed every check; the refused ones are counted through Refuse
    // instead.
    counters.Received();
    const auto began = std::chrono::steady_clock::now();
    handler_(member, std::string(message.data));
    const RemoteAnswer done;
    counters.Answered(done, std::chrono::steady_clock::now() - began);
    Answer(reply, done);
  }

  void Refuse(EndpointCounters& counters, const std::string& reply, const RemoteAnswer& answer) {
    counters.Refused(answer.code, answer.text, false);
    Answer(reply, answer);
  }

  void AnswerServices() {
    // The qualifier is needed: inside the class the plain name finds this method and not the free
    // function.
    services_ = remote::AnswerServices(*connection_, subjects_, incarnation_, [this] {
      std::vector<EndpointState> endpoints;
      for (const std::string& member : pool_.members) {
        EndpointState endpoint;
        endpoint.name = member;
        endpoint.pool = pool_.name;
        endpoint.subject = subjects_.Call(host_, incarnation_, member);
        endpoint.status = Stopped() ? RemoteNodeRef::kGone : RemoteNodeRef::kLive;
        // at() cannot throw here, since the constructor made an entry for each name in
        // pool_.members.
        endpoint.counts = counters_.at(member).Read();
        endpoints.push_back(std::move(endpoint));
      }
      return DescribeProcess(host_, incarnation_, options_.cluster, started_, std::move(endpoints));
    });
  }

  // Takes mutex_, so it must not be called with the lock held.
  bool Stopped() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stopped_;
  }

  void Answer(const std::string& reply, const RemoteAnswer& answer) {
    connection_->Publish(AnswerMessage(reply, answer));
  }

  void Beat(long status) {
    Heartbeat heartbeat{
        host_, incarnation_, 0, {{pool_.name, {}}}, options_.heartbeat_ms, options_.expiry_beats};
    // front() is valid even without members, because the heartbeat starts with one pool and is
    // cleared only after this loop.
    for (const std::string& member : pool_.members)
      heartbeat.pools.front().nodes.push_back({member, status});
    if (pool_.members.empty()) heartbeat.pools.clear();  // no pool goes out empty
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // Numbers start at 1 and are taken under the lock, so a who answer and a periodic heartbeat
      // never share one.
      heartbeat.seq = ++seq_;
    }
    const std::string subject = subjects_.Heartbeat(host_);
    // One heartbeat can be formatted as several texts; they all carry the same sequence number.
    for (std::string& text : FormatHeartbeats(heartbeat))
      connection_->Publish(OutMessage{subject, {}, {}, std::move(text)});
  }

  void BeatLoop() {
    // A period of zero or less becomes 1 ms, which keeps the loop from spinning.
    const auto period = std::chrono::milliseconds(std::max(1, options_.heartbeat_ms));
    std::unique_lock<std::mutex> hold(mutex_);
    // wait_for returns the predicate's value: false when the period ran out, so beat, and true
    // once stopped, so leave. The wait comes first because Start has already sent the first
    // heartbeat.
    while (!changed_.wait_for(hold, period, [this] { return stopped_; })) {
      // Beat locks mutex_ itself, and a std::mutex locked twice by one thread would deadlock.
      hold.unlock();
      Beat(RemoteNodeRef::kLive);
      hold.lock();
    }
  }

  const RemoteOptions options_;
  const Subjects subjects_;
  const std::string host_;
  const std::string incarnation_;
  const Pool pool_;
  const Handler handler_;
  WhoLimit who_limit_;
  const std::string started_;  // RFC 3339, for the services protocol
  // By member; the map is fixed once constructed.
  std::map<std::string, EndpointCounters> counters_;
  // Before the connection: its handlers are done once the connection goes.
  std::unique_ptr<ServiceResponder> services_;
  std::unique_ptr<NatsConnection> connection_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;   // guarded by mutex_
  std::uint64_t seq_ = 0;  // guarded by mutex_
  std::thread beats_;
};

}  // namespace

// RemotePoolServer::Start, through the runtime's loading of this library.
std::unique_ptr<RemotePoolServer> StartPoolServer(const RemoteOptions& options,
                                                  RemotePoolServer::Pool pool,
                                                  RemotePoolServer::Handler handler,
                                                  std::string* error) {
  auto server = std::make_unique<PoolServer>(options, std::move(pool), std::move(handler));
  // On failure the server is destroyed here, and its destructor's Stop returns early because no
  // heartbeat thread was started.
  if (!server->Start(error)) return nullptr;
  return server;
}

}  // namespace remote

}  // namespace zylruntime
