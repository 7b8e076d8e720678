// The services protocol's parts on their own: which requests this process
// answers and where, the answers' JSON, and reading one back bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "VelUnicodeString.h"
#include "remote/service_json.h"
#include "remote/service_responder.h"
#include "remote/wire.h"
#include "zyl/parameters.h"

namespace zylruntime::remote {
namespace {

// Stands in for the connection: it keeps whole messages, and Publish reports success each time, so
// a test can tell an answer sent from one refused by the size of sent alone.
class RecordingTransport final : public Transport {
 public:
  explicit RecordingTransport(std::size_t max_payload = 1 << 20) : max_payload_(max_payload) {}
  bool Publish(const OutMessage& message) override {
    sent.push_back(message);
    return true;
  }
  std::size_t MaxPayload() const override { return max_payload_; }
  std::vector<OutMessage> sent;

 private:
  std::size_t max_payload_;
};

// One endpoint of node hostA, incarnation 7x9, the same process that State describes. Only
// requests and ns vary; errors and busy stay 1 even with no requests, so the counts need not agree
// with each other.
EndpointState Endpoint(const std::string& name, const std::string& pool, std::uint64_t requests = 0,
                       std::uint64_t ns = 0) {
  EndpointState endpoint;
  endpoint.name = name;
  endpoint.pool = pool;
  endpoint.subject = "zyl.zc.node.hostA.7x9." + name + ".call";
  endpoint.status = 1;
  endpoint.queued = 2;
  endpoint.counts.requests = requests;
  endpoint.counts.errors = 1;
  endpoint.counts.busy = 1;
  endpoint.counts.processing_ns = ns;
  // The quotes in this text make the formatter escape them and the parser read them back.
  endpoint.counts.last_error = "zylError 9: node \"w-1\" is busy: 1 calls queued";
  return endpoint;
}

ServiceState State(std::vector<EndpointState> endpoints) {
  return DescribeProcess("hostA", "7x9", "zc", "2026-01-02T03:04:05.678Z", std::move(endpoints));
}

// EXPECT, not ASSERT, because gtest's ASSERT returns from a void function only. After a text that
// does not parse the test is marked failed but runs on with the record as it is.
ZYL::Parameters Json(const std::string& text) {
  ZYL::Parameters record;
  EXPECT_TRUE(record.ImportFromUtf8(text)) << text;
  return record;
}

TEST(ServiceResponder, AnswersItsOwnSubjectsOnly) {
  RecordingTransport transport;
  const Subjects subjects("zc");
  const ServiceResponder responder(transport, subjects, "7x9", [] { return State({}); });
  struct Case {
    const char* subject;
    std::optional<ServiceVerb> verb;
  };
  // The verb may be followed by the service's name, and that by the instance's id. Each token must
  // match exactly: a verb in lower case or an empty last token gets nullopt, which means no
  // answer.
  const Case cases[] = {
      {"$SRV.PING", ServiceVerb::kPing},
      {"$SRV.INFO", ServiceVerb::kInfo},
      {"$SRV.STATS", ServiceVerb::kStats},
      {"$SRV.PING.zylutilities", ServiceVerb::kPing},
      {"$SRV.STATS.zylutilities.7x9", ServiceVerb::kStats},
      {"$SRV.STATS.zylutilities.7x8", std::nullopt},   // another instance
      {"$SRV.PING.other", std::nullopt},               // another service
      {"$SRV.PING.zylutilities.7x9.x", std::nullopt},  // longer than any request
      {"$SRV.PING.", std::nullopt},
      {"$SRV.PONG", std::nullopt},
      {"$SRV.ping", std::nullopt},
      {"$SRVX.PING", std::nullopt},
      {"$SRV", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(responder.Addressed(c.subject), c.verb);
  }
}

// The requester picks the reply subject and the answer goes out in this host's name, so what may
// be published on is decided by MayReplyTo.
TEST(ServiceResponder, AnswersOnlyPlainReplySubjectsOutsideTheSystemsAndOurs) {
  RecordingTransport transport;
  const Subjects subjects("zc");
  const ServiceResponder responder(transport, subjects, "7x9", [] { return State({}); });
  struct Case {
    std::string reply;
    bool allowed;
  };
  // Under the zyl prefix only this cluster's reply subjects pass. The others refused here hold a
  // wildcard, an empty token or white space, or are too long: the last is kMaxSubjectBytes plus
  // the 7 bytes of "_INBOX.".
  const Case cases[] = {
      {"_INBOX.abc.def", true},
      {"zyl.zc.reply.hostB.NUID.7", true},  // a caller's inbox of this cluster
      {"", false},
      {"$SRV.PING", false},                // every responder would answer again
      {"$JS.API.STREAM.DELETE.s", false},  // an API, in this host's name
      {"zyl.zc.pool.w.hb.hostA", false},   // a heartbeat subject
      {"zyl.zc.node.hostB.1x2.w-1.call", false},
      {"zyl.other.reply.hostB.NUID", false},  // another cluster's
      {"_INBOX.*", false},
      {"_INBOX.>", false},
      {"_INBOX..x", false},
      {"_INBOX.x.", false},
      {"_INBOX.a b", false},
      {"_INBOX.a\tb", false},
      {"_INBOX." + std::string(kMaxSubjectBytes, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(responder.MayReplyTo(c.reply), c.allowed);
  }
}

TEST(ServiceResponder, IgnoresBodiesAndBoundsHowOftenItAnswers) {
  RecordingTransport transport;
  const Subjects subjects("zc");
  ServiceResponder responder(transport, subjects, "7x9",
                             [] { return State({Endpoint("w-1", "w")}); });
  InMessage request;
  request.subject = "$SRV.INFO";
  request.reply = "_INBOX.a";
  responder.OnRequest(request);
  // The same request with a body: equal data in both answers shows that the body had no part in
  // them.
  request.data = R"({"name":"other","x":"\u0000<script>"})";
  responder.OnRequest(request);
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_EQ(transport.sent[0].subject, "_INBOX.a");
  EXPECT_EQ(transport.sent[0].data, transport.sent[1].data);  // nothing of the body echoed
  // A refused reply subject sends nothing and adds one to refused(), the count that the flood
  // below starts from.
  request.reply = "$SRV.PING";
  responder.OnRequest(request);
  EXPECT_EQ(transport.sent.size(), 2u);
  EXPECT_EQ(responder.refused(), 1u);

  // A flood: at most a window's worth for each window it spans.
  transport.sent.clear();
  // Back to a reply that is allowed, so that only the rate can refuse what follows.
  request.reply = "_INBOX.a";
  const auto started = std::chrono::steady_clock::now();
  constexpr int kFlood = 1000;
  for (int i = 0; i < kFlood; ++i) responder.OnRequest(request);
  // Dividing two durations gives whole windows, rounded down; the 2 is for the part windows at
  // both ends. A flood of 2.5 windows can touch four of them: 2 + 2. Even one shorter than a
  // window can straddle a boundary and touch two.
  const auto windows = (std::chrono::steady_clock::now() - started) / ServiceResponder::kWindow + 2;
  EXPECT_LE(transport.sent.size(),
            static_cast<std::size_t>(windows * ServiceResponder::kMaxAnswersPerWindow));
  // One refusal came from the bad reply subject above, so more than one means that the flood
  // itself was held back.
  EXPECT_GT(responder.refused(), 1u);
}

TEST(ServiceJson, AnswersHaveTheProtocolsShapes) {
  // The first endpoint has an average to round (1000 ns over 3 requests), the second has no
  // requests at all.
  const ServiceState state = State({Endpoint("w-1", "w", 3, 1000), Endpoint("main", "main")});
  const ZYL::Parameters ping = Json(FormatServiceAnswer(ServiceVerb::kPing, state, 1 << 20));
  const ZYL::Parameters info = Json(FormatServiceAnswer(ServiceVerb::kInfo, state, 1 << 20));
  const ZYL::Parameters stats = Json(FormatServiceAnswer(ServiceVerb::kStats, state, 1 << 20));
  for (const auto& [answer, type] :
       {std::pair{&ping, kPingType}, std::pair{&info, kInfoType}, std::pair{&stats, kStatsType}}) {
    SCOPED_TRACE(type);
    std::string text;
    EXPECT_GE(answer->ReadString("type", text), 0);
    EXPECT_EQ(text, type);
    answer->ReadString("name", text);
    EXPECT_EQ(text, "zylutilities");
    answer->ReadString("id", text);
    EXPECT_EQ(text, "7x9");
    ZYL::Parameters metadata;
    ASSERT_GE(answer->ReadParameters("metadata", metadata), 0);
    // Every metadata value is a string, the node count too, and the pools are joined by commas in
    // the order of their endpoints. The program's name is taken from the running test, since it
    // depends on how the binary is called.
    EXPECT_EQ(metadata, Json(R"({"host":"hostA","incarnation":"7x9","cluster":"zc",)"
                             R"("pools":"w,main","program":")" +
                             std::string(program_invocation_short_name) + R"(","nodes":"2"})"));
  }
  EXPECT_FALSE(ping.HasProperty("endpoints"));
  std::vector<ZYL::Parameters> endpoints;
  ASSERT_GE(info.ReadParametersArray("endpoints", "Parameters", endpoints), 0);
  EXPECT_EQ(endpoints.at(0), Json(R"({"name":"w-1","subject":"zyl.zc.node.hostA.7x9.w-1.call",)"
                                  R"("metadata":{"pool":"w"}})"));
  ASSERT_GE(stats.ReadParametersArray("endpoints", "Parameters", endpoints), 0);
  // The average is cut to a whole number: 1000 / 3 gives 333. Status 1 is written as "running",
  // and what the protocol has no field for goes under data.
  EXPECT_EQ(
      endpoints.at(0),
      Json(R"({"name":"w-1","subject":"zyl.zc.node.hostA.7x9.w-1.call","num_requests":3,)"
           R"("num_errors":1,"last_error":"zylError 9: node \"w-1\" is busy: 1 calls queued",)"
           R"("processing_time":1000,"average_processing_time":333,)"
           R"("data":{"pool":"w","status":"running","queued":2,"busy":1}})"));
  // Starts at 7 so that a property left out cannot pass for the 0 expected.
  std::uint64_t average = 7;
  endpoints.at(1).ReadUint64("average_processing_time", average);
  EXPECT_EQ(average, 0u);  // no request: 0, not a division by zero
  std::string started;
  stats.ReadString("started", started);
  EXPECT_EQ(started, "2026-01-02T03:04:05.678Z");
}

TEST(ServiceJson, AnAnswerTooLargeForOneMessageLeavesTheLastEndpointsOut) {
  std::vector<EndpointState> many;
  for (int i = 0; i < 500; ++i) many.push_back(Endpoint("w-" + std::to_string(i), "w"));
  const ServiceState state = State(many);
  const std::string whole = FormatServiceAnswer(ServiceVerb::kStats, state, 1 << 30);
  // A third of the whole text leaves room for about 166 of the 500 endpoints, hence the bounds of
  // 100 and 200 below.
  const std::size_t limit = whole.size() / 3;
  const std::string cut = FormatServiceAnswer(ServiceVerb::kStats, state, limit);
  EXPECT_LE(cut.size(), limit);
  // Reading the cut answer back shows that it is still complete JSON: endpoints are dropped whole,
  // not the text cut off.
  const std::optional<ServiceHost> read = ParseStatsAnswer(cut, "zc");
  ASSERT_TRUE(read);
  EXPECT_GT(read->nodes.size(), 100u);
  EXPECT_LT(read->nodes.size(), 200u);
  EXPECT_EQ(read->nodes.front().name, "w-0");
  // One endpoint more would not have fitted.
  std::vector<EndpointState> more(many.begin(), many.begin() + read->nodes.size() + 1);
  // The node count in the metadata has three digits with all 500 endpoints as with these, so its
  // length does not blur the comparison: the one endpoint added is what goes over the limit.
  EXPECT_GT(FormatServiceAnswer(ServiceVerb::kStats, State(more), 1 << 30).size(), limit);
}

TEST(ServiceJson, ReadsAStatsAnswerBackAndRefusesOthers) {
  const std::string ours =
      FormatServiceAnswer(ServiceVerb::kStats, State({Endpoint("w-1", "w", 4, 4000)}), 1 << 20);
  const std::optional<ServiceHost> read = ParseStatsAnswer(ours, "zc");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->host, "hostA");
  EXPECT_EQ(read->id, "7x9");
  EXPECT_EQ(read->pools, std::vector<std::string>{"w"});
  EXPECT_EQ(read->started_unix_ms, 1767323045678);
  ASSERT_EQ(read->nodes.size(), 1u);
  const ServiceNode& node = read->nodes[0];
  EXPECT_EQ(node.name, "w-1");
  EXPECT_EQ(node.status, "running");
  EXPECT_EQ(node.requests, 4u);
  // 4000 ns over 4 requests.
  EXPECT_EQ(node.average_ns, 1000u);
  EXPECT_EQ(node.queued, 2u);
  EXPECT_EQ(node.busy, 1u);

  const std::string long_name(5000, 'h');
  struct Case {
    const char* what;
    std::string text;
  };
  // The first case is a good answer, refused only because it is read for cluster zd below; the
  // others are read for their own cluster and fail by their content.
  const Case refused[] = {
      {"another cluster", ours},
      {"not JSON", "{"},
      {"a ping", FormatServiceAnswer(ServiceVerb::kPing, State({}), 1 << 20)},
      {"another service",
       R"({"type":"io.nats.micro.v1.stats_response","name":"x","id":"1","metadata":{"cluster":"zc","host":"h"},"endpoints":[]})"},
      {"no host",
       R"({"type":"io.nats.micro.v1.stats_response","name":"zylutilities","id":"1","metadata":{"cluster":"zc"},"endpoints":[]})"},
      {"endpoints not records",
       R"({"type":"io.nats.micro.v1.stats_response","name":"zylutilities","id":"1","metadata":{"cluster":"zc","host":"h"},"endpoints":[1]})"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // what is a char pointer, so it is made a string to compare the text and not the address.
    EXPECT_FALSE(ParseStatsAnswer(c.text, std::string(c.what) == "another cluster" ? "zd" : "zc"));
  }
  // Hostile texts are cut and cleaned, not refused.
  const std::optional<ServiceHost> hostile = ParseStatsAnswer(
      R"({"type":"io.nats.micro.v1.stats_response","name":"zylutilities","id":"1",)"
      R"("metadata":{"cluster":"zc","host":"a\u001b[2Jb)" +
          long_name + R"("},"endpoints":[{"name":"n","last_error":"é)" + long_name + R"("}]})",
      "zc");
  ASSERT_TRUE(hostile);
  // The escape character has become a space and the rest of the sequence stays as plain text.
  EXPECT_EQ(hostile->host.substr(0, 6), "a [2Jb");
  EXPECT_LE(hostile->host.size(), 256u);
  EXPECT_LE(hostile->nodes.at(0).last_error.size(), kMaxLastErrorBytes);
  EXPECT_EQ(hostile->started_unix_ms, 0);  // not stated
}

TEST(ServiceJson, TextsAreCutAtACharacterAndTimesRoundTrip) {
  EXPECT_EQ(BoundedText("abc", 5), "abc");
  // The limit of 2 bytes would end inside the second character, so the cut falls back to 1 byte.
  EXPECT_EQ(BoundedText("a\xC3\xA9", 2), "a");  // é is two bytes: not split
  // Control characters, DEL among them, each become one space, so the length stays 4.
  EXPECT_EQ(BoundedText("a\nb\x7f", 9), "a b ");
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767323045678));
  EXPECT_EQ(Rfc3339(when), "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(ParseRfc3339("2026-01-02T03:04:05.678Z"), when);
  // A fraction may have up to nine digits: .678123456 is 678 ms, 123 us and 456 ns.
  EXPECT_EQ(ParseRfc3339("2026-01-02T03:04:05.678123456Z"),
            when + std::chrono::microseconds(123) + std::chrono::nanoseconds(456));
  // In order: no zone, a space for the T, month 13, a point without digits, ten digits of
  // fraction, nothing at all, and two years out of range. Year 9999 would overflow a 64-bit count
  // of nanoseconds since 1970, which ends in 2262.
  for (const char* bad : {"2026-01-02T03:04:05", "2026-01-02 03:04:05Z", "2026-13-02T03:04:05Z",
                          "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05.1234567890Z", "",
                          "9999-01-02T03:04:05Z", "1900-01-02T03:04:05Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRfc3339(bad));
  }
}

TEST(EndpointCounters, CountErrorsOfEveryKindAndKeepTheLast) {
  EndpointCounters counters;
  counters.Received();
  counters.Answered(RemoteAnswer(), std::chrono::microseconds(5));
  counters.Received();
  RemoteAnswer error;
  error.kind = AnswerKind::kError;
  error.record.ImportFromUtf8(R"({"errorCode":1,"error":"minimum must lesser than maximum"})");
  counters.Answered(error, std::chrono::microseconds(1));
  // A refusal comes without a Received() of its own and counts as a request itself: 2 + 1 gives
  // the 3 below. It adds an error and, by the last argument, a busy one, but no processing time,
  // so that stays 5 + 1 us.
  counters.Refused(9, "node \"w\" is busy: " + std::string(1000, 'q'), true);
  const EndpointCounters::Snapshot snapshot = counters.Read();
  EXPECT_EQ(snapshot.requests, 3u);
  EXPECT_EQ(snapshot.errors, 2u);
  EXPECT_EQ(snapshot.busy, 1u);
  EXPECT_EQ(snapshot.processing_ns, 6000u);
  EXPECT_EQ(snapshot.last_error.substr(0, 30), "zylError 9: node \"w\" is busy: ");
  // The refusal's text is over 1000 bytes, all of one byte each, so the cut lands exactly on the
  // limit.
  EXPECT_EQ(snapshot.last_error.size(), kMaxLastErrorBytes);
  // An error of this kind that comes as an answer is kept in the same form as a refusal, and its
  // shorter text replaces the long one entirely.
  counters.Answered(RemoteAnswer::ZYLError(3, "node \"w\" stopped before running f"),
                    std::chrono::nanoseconds(0));
  EXPECT_EQ(counters.Read().last_error, "zylError 3: node \"w\" stopped before running f");
}

}  // namespace
}  // namespace zylruntime::remote
