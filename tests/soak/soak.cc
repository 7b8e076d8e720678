// Soak run: fan-outs, cron jobs started and stopped, and string and record
// calls from several threads on a network of several nodes, for a bounded
// time. Fails when a call goes unanswered or answers wrongly, or when live
// heap memory keeps growing after the warm-up; leaks are the sanitizer's.
//
// usage: soak SECONDS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/zylhost/call_runner.h"
#include "host/zylhost/command_line.h"
#include "recording_channel.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count; g++ ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> failures{0};
std::atomic<long> calls{0};

void Fail(const std::string& what) {
  if (failures.fetch_add(1) < 20) std::fprintf(stderr, "soak: %s\n", what.c_str());
}

// Live heap bytes: under ASan its own count (freed blocks in quarantine are
// not live), else the resident set.
std::size_t LiveBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
#endif
}

using zyltest::Record;

// One call, checked: it must end with the answer kind and record expected.
void Expect(zylruntime::Network& network, const std::string& node, const char* function,
            int version, const std::string& inputs, zylplatform::AnswerKind kind,
            const std::string& record = "") {
  calls.fetch_add(1, std::memory_order_relaxed);
  const zylhost::CallOutcome outcome =
      zylhost::RunCall(network, node, function, version, Record(inputs), 30000);
  if (!outcome.answer) return Fail(std::string(function) + " got no answer");
  if (outcome.answer->kind != kind) return Fail(std::string(function) + " answered another kind");
  if (!record.empty() && outcome.answer->record.ExportToUtf8() != record)
    Fail(std::string(function) + " answered " + outcome.answer->record.ExportToUtf8());
}

void FanOuts(zylruntime::Network& network, Clock::time_point end, int seed) {
  for (int round = 0; Clock::now() < end; ++round) {
    const int elements = 20 + (round + seed) % 40;
    std::string inputs;
    for (int i = 0; i < elements; ++i) {
      inputs += (i ? "," : "");
      // Some elements lack the delimiter; every element still answers success.
      inputs += i % 3 == 2 ? R"({"string":"k=v"})" : R"({"string":"k=v","delimiter":"="})";
    }
    calls.fetch_add(1, std::memory_order_relaxed);
    const zylhost::CallOutcome outcome = zylhost::RunCall(
        network, "main", "zylApplyForEach", 1,
        Record(R"({"function":"zylStringSplit","pool":"workers","version":1,"timeout":1000,)"
               R"("inputs":[)" +
               inputs + "]}"),
        30000);
    if (!outcome.answer || outcome.answer->kind != zylplatform::AnswerKind::kSuccess) {
      Fail("zylApplyForEach got no success answer");
      continue;
    }
    std::vector<ZYL::Parameters> successes;
    outcome.answer->record.ReadParametersArray("successes", "Parameters", successes);
    if (static_cast<int>(successes.size()) != elements)
      Fail("zylApplyForEach collected " + std::to_string(successes.size()) + " of " +
           std::to_string(elements));
  }
}

void CronJobs(zylruntime::Network& network, Clock::time_point end, int seed) {
  const std::string node = "workers-" + std::to_string(1 + seed % 4);
  for (int round = 0; Clock::now() < end; ++round) {
    const std::string name = R"({"cronJobName":"job-)" + std::to_string(round % 3) + "\"";
    calls.fetch_add(1, std::memory_order_relaxed);
    // A start under a name still registered answers an error: both are fine.
    const zylhost::CallOutcome started = zylhost::RunCall(
        network, node, "zylStartCron", 1,
        Record(name + R"(,"function":"zylIncrement","version":1,"delayInSeconds":0})"), 30000);
    if (!started.answer) Fail("zylStartCron got no answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Expect(network, node, "zylStopCron", 1, name + "}", zylplatform::AnswerKind::kSuccess, "{}");
  }
}

void Plain(zylruntime::Network& network, Clock::time_point end, int seed) {
  const std::string node = seed % 2 ? "main" : "workers-2";
  while (Clock::now() < end) {
    Expect(network, node, "zylStringSplit", 1, R"({"string":"héllo→wörld","delimiter":"→"})",
           zylplatform::AnswerKind::kSuccess, R"({"before":"héllo","after":"wörld"})");
    Expect(network, node, "zylParametersAreEquals", 1, R"({"lhs":{"a":[1,2]},"rhs":{"a":[1,3]}})",
           zylplatform::AnswerKind::kError, R"({"differences":["/a/1: 2 != 3"]})");
    Expect(network, node, "zylParametersImportFromString", 1,
           R"({"string":"{\"x\":{\"y\":[null,true,2.5]}}"})", zylplatform::AnswerKind::kSuccess,
           R"({"x":{"y":[null,true,2.5]}})");
    Expect(network, node, "zylParametersPush", 1, R"({"array":[{"a":1}],"param":{"b":2}})",
           zylplatform::AnswerKind::kSuccess, R"({"result":[{"a":1},{"b":2}]})");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  std::vector<std::string> arguments = {"--pool", "workers=4"};
  if (argc > 2) arguments = {"--module", argv[2], "--pool", "workers=4"};
  arguments.insert(arguments.end(), {"call", "zylGetValue"});
  std::string error;
  const auto line = zylhost::ParseCommandLine(arguments, &error);
  auto network = line ? zylhost::StartNetwork(*line, &error) : nullptr;
  if (!network) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 2;
  }

  const auto start = Clock::now();
  const auto run = [&](const Clock::time_point end) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back(FanOuts, std::ref(*network), end, i);
    for (int i = 0; i < 2; ++i) threads.emplace_back(CronJobs, std::ref(*network), end, i);
    for (int i = 0; i < 3; ++i) threads.emplace_back(Plain, std::ref(*network), end, i);
    for (std::thread& thread : threads) thread.join();
  };
  // Warm-up: a fifth of the time, then two measured halves of the rest.
  const auto total = std::chrono::seconds(seconds);
  run(start + total / 5);
  const std::size_t after_warm_up = LiveBytes();
  run(start + total * 3 / 5);
  const std::size_t middle = LiveBytes();
  run(start + total);
  const std::size_t last = LiveBytes();
  network.reset();

  std::printf("soak: %ld calls in %d s, %ld failures; live memory %zu, %zu, %zu bytes\n",
              calls.load(), seconds, failures.load(), after_warm_up, middle, last);
  // Growth that continues from the middle to the end is a leak in the making;
  // a little slack covers allocator caches and cron jobs not yet removed.
  const std::size_t slack = 4u << 20;
  if (middle > after_warm_up + slack && last > middle + slack) {
    std::fprintf(stderr, "soak: live memory keeps growing after the warm-up\n");
    return 1;
  }
  return failures.load() == 0 ? 0 : 1;
}
