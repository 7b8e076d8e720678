// Asking the serving processes for their stats, as any client of the
// services protocol would, and gathering the answers for a bounded time.
#include "zylruntime/service_survey.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "remote/identity.h"
#include "remote/nats_connection.h"
#include "remote/service_json.h"
#include "remote/subjects.h"

namespace zylruntime {

namespace {

using Clock = std::chrono::steady_clock;

// The shortest quiet spell that ends the gathering: longer than a server
// takes to pass an answer on when nothing delays it.
constexpr auto kMinQuiet = std::chrono::milliseconds(100);
// What the answers may hold in memory at once, whatever the number of hosts.
constexpr std::size_t kMaxGatheredBytes = std::size_t{64} << 20U;

struct Gathered {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  std::uint64_t dropped = 0;
  bool nobody = false;  // the server's word that nothing listens
  Clock::time_point last{};
};

}  // namespace

namespace remote {

std::optional<ServiceSurvey> SurveyServices(const RemoteOptions& options, int max_ms,
                                            std::string* error) {
  std::optional<std::string> problem = remote::NameError("cluster name", options.cluster);
  const std::string host = options.host.empty() ? remote::MachineName() : options.host;
  if (!problem) problem = remote::NameError("host name", host);
  if (problem) {
    *error = *problem;
    return std::nullopt;
  }
  std::unique_ptr<remote::NatsConnection> connection =
      remote::NatsConnection::Connect(options, host + "/status", error);
  if (!connection) return std::nullopt;
  const remote::Subjects subjects(options.cluster);
  const std::string inbox = subjects.Inbox(host, remote::NatsConnection::UniqueToken());
  Gathered gathered;
  const bool subscribed = connection->Subscribe(
      inbox,
      [&gathered](const remote::InMessage& message) {
        std::lock_guard<std::mutex> hold(gathered.mutex);
        if (message.no_responders) {
          gathered.nobody = true;
        } else if (gathered.texts.size() < remote::kMaxSurveyHosts &&
                   gathered.bytes + message.data.size() <= kMaxGatheredBytes) {
          gathered.texts.emplace_back(message.data);
          gathered.bytes += message.data.size();
          gathered.last = Clock::now();
        } else {
          ++gathered.dropped;
        }
        gathered.changed.notify_all();
      },
      error);
  if (!subscribed || !connection->Flush(std::max(1, max_ms))) {
    if (subscribed) *error = "the NATS server did not confirm the subscription";
    connection->Close();
    return std::nullopt;
  }
  const Clock::time_point asked = Clock::now();
  connection->Publish(remote::OutMessage{std::string("$SRV.STATS.") + kServiceName, inbox, {}, {}});
  connection->Flush(std::max(1, max_ms));
  const Clock::time_point until = asked + std::chrono::milliseconds(max_ms);
  {
    // Until the answers stop: quiet for the slowest answer's delay (the
    // round trip at least) after the last one.
    std::unique_lock<std::mutex> hold(gathered.mutex);
    Clock::duration slowest = std::max<Clock::duration>(kMinQuiet, Clock::now() - asked);
    while (!gathered.nobody) {
      const Clock::time_point last = std::max(gathered.last, asked);
      slowest = std::max(slowest, last - asked);
      const Clock::time_point quiet_until = std::min(until, last + slowest);
      if (Clock::now() >= quiet_until) break;
      gathered.changed.wait_until(hold, quiet_until);
    }
  }
  connection->Close();  // no handler runs once it returns

  ServiceSurvey survey;
  survey.ignored = gathered.dropped;
  for (const std::string& text : gathered.texts) {
    if (std::optional<ServiceHost> answer = remote::ParseStatsAnswer(text, options.cluster))
      survey.hosts.push_back(std::move(*answer));
    else
      ++survey.ignored;
  }
  std::sort(survey.hosts.begin(), survey.hosts.end(),
            [](const ServiceHost& left, const ServiceHost& right) {
              return std::tie(left.host, left.incarnation, left.id) <
                     std::tie(right.host, right.incarnation, right.id);
            });
  return survey;
}

}  // namespace remote

}  // namespace zylruntime
