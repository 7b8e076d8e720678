// zylHttpGet of a 100 MB body from a loopback server against libcurl's easy
// interface receiving the same body into a callback that drops it (what
// `curl -o /dev/null` does), and the call's peak memory against the body;
// `zylhost call` of a 50 MiB body printed to a file against the curl program
// writing it to a file, and zylhost's peak memory against that body.
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "OZKernel.h"
#include "functions/http.h"
#include "ratio_report.h"
#include "support/http_test_server.h"
#include "zylplatform/channel_sink.h"

namespace {

constexpr std::size_t kChunk = 1000 * 1000;
constexpr std::size_t kChunks = 100;
constexpr std::size_t kBody = kChunk * kChunks;
// The buffer the curl program reads into.
constexpr long kCurlProgramBuffer = 100 * 1024;

zyltest::HttpTestServer& Server() {
  static zyltest::HttpTestServer server({});
  return server;
}

std::string BodyUrl() { return Server().Url("/body"); }

// Keeps the answer until the channel goes, as a host does until it has
// passed the answer on.
class HoldingSink final : public zylplatform::ChannelSink {
 public:
  void OnAnswer(zylplatform::Answer answer) override { answer_ = std::move(answer); }
  long OnEvent(const VelUnicodeString&, const ZYL::Parameters&) override { return 0; }
  void OnReleasedUnanswered() override {}
  bool IsInterrupted() const override { return false; }
  const zylplatform::Answer& answer() const { return answer_; }

 private:
  zylplatform::Answer answer_;
};

// One zylHttpGet of the body: its sink, holding the answer, or null when it
// failed.
std::shared_ptr<HoldingSink> GetBody(const ZYL::Parameters& inputs) {
  ZYL::HttpGet function;
  auto sink = std::make_shared<HoldingSink>();
  ZYL::Channel channel = zylplatform::MakeChannel(sink);
  return function.OnCall(inputs, channel) == 0 ? sink : nullptr;
}

ZYL::Parameters Inputs() {
  ZYL::Parameters inputs;
  inputs.WriteString("url", BodyUrl());
  inputs.WriteInt32("timeout", 60000);
  return inputs;
}

void BM_HttpGetFunction(benchmark::State& state) {
  const ZYL::Parameters inputs = Inputs();
  for (auto _ : state) {
    if (!GetBody(inputs)) state.SkipWithError("the call failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}

std::size_t Drop(char*, std::size_t size, std::size_t count, void* received) {
  *static_cast<std::size_t*>(received) += size * count;
  return size * count;
}

void BM_CurlToNowhere(benchmark::State& state) {
  const std::string url = BodyUrl();
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    std::size_t received = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kCurlProgramBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Drop);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    if (curl_easy_perform(easy) != CURLE_OK || received != kBody) {
      state.SkipWithError("the body did not arrive whole");
    }
    curl_easy_cleanup(easy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}

constexpr std::size_t kFileChunk = std::size_t{1} << 20;
constexpr std::size_t kFileChunks = 50;
constexpr std::size_t kFileBody = kFileChunk * kFileChunks;

std::string OutputPath() { return "/tmp/http_bench_" + std::to_string(getpid()) + ".out"; }

// Runs `command` with its standard output to OutputPath(); false unless it
// exited 0 and wrote at least the body.
bool RunToFile(const std::string& command) {
  const std::string path = OutputPath();
  const int status =
      std::system((command + " > " + path).c_str());  // NOLINT(concurrency-mt-unsafe)
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const bool whole = file && static_cast<std::size_t>(file.tellg()) >= kFileBody;
  std::remove(path.c_str());
  return status == 0 && whole;
}

std::string ZylhostCall() {
  return std::string(ZYL_ZYLHOST_PATH) + " call zylHttpGet '{\"url\":\"" +
         Server().Url("/file-body") + "\",\"timeout\":60000}'";
}

void BM_ZylhostCallToFile(benchmark::State& state) {
  const std::string command = ZylhostCall();
  for (auto _ : state) {
    if (!RunToFile(command)) state.SkipWithError("zylhost call failed");
  }
}

void BM_CurlProgramToFile(benchmark::State& state) {
  const std::string command = "curl -s " + Server().Url("/file-body");
  for (auto _ : state) {
    if (!RunToFile(command)) state.SkipWithError("curl failed, or is not installed");
  }
}

BENCHMARK(BM_HttpGetFunction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlToNowhere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZylhostCallToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlProgramToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A figure of /proc/self/status, in bytes.
std::size_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// The resident memory one call adds at its peak, over the body's size; -1
// unless the whole body arrived. The peak mark is reset first where the
// system allows it; otherwise the call, the first large one of the process,
// is measured against the mark so far.
double PeakOverBody() {
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = std::max(StatusBytes("VmRSS"), StatusBytes("VmHWM"));
  const std::shared_ptr<HoldingSink> sink = GetBody(Inputs());
  const double peak = static_cast<double>(StatusBytes("VmHWM") - before) / kBody;
  std::string response;
  if (!sink || sink->answer().record.ReadString("response", response) < 0 ||
      response != std::string(kBody, 'z')) {
    return -1.0;
  }
  return peak;
}

// zylhost's peak resident memory printing the 50 MiB body, over the body's
// size; -1 when the call failed. Run before any other child: the figure is
// the largest of every child that has ended.
double ZylhostPeakOverBody() {
  if (!RunToFile(ZylhostCall())) return -1.0;
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024 / kFileBody;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv(OZ::HttpClient::kMaxBodyVariable, std::to_string(2 * kBody).c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Server().SetRoute("/body", {200, std::string(kChunk, 'z'), "", kChunks});
  Server().SetRoute("/file-body", {200, std::string(kFileChunk, 'z'), "", kFileChunks});
  const double zylhost_peak = ZylhostPeakOverBody();
  const double peak = PeakOverBody();
  const int status = zylbench::RunAndReport(argc, argv,
                                            {{"zylHttpGet 100 MB / curl to nowhere (aim <= 4)",
                                              "BM_HttpGetFunction",
                                              {"BM_CurlToNowhere"}},
                                             {"zylhost call 50 MiB to a file / curl (aim <= 2)",
                                              "BM_ZylhostCallToFile",
                                              {"BM_CurlProgramToFile"}}});
  std::printf("  %-44s %8.3f  (vs %s)\n", "zylHttpGet 100 MB: peak memory / body (aim <= 3)", peak,
              "the body's size");
  std::printf("  %-44s %8.3f  (vs %s)\n", "zylhost call 50 MiB: peak memory / body (aim <= 1.5)",
              zylhost_peak, "the body's size");
  return status;
}
