// zylDisplayOnCout, zylSleep and zylFibonacci.
#include "functions/workloads.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <syncstream>
#include <vector>

#include "OZKernel.h"
#include "functions/base/answers.h"

namespace ZYL {

namespace {

constexpr int kLongestPauseMilliseconds = 500;
constexpr std::uint64_t kDefaultLength = 128;
constexpr std::uint64_t kDefaultRuns = 0x100000;
// The longest series one call may build: 8 MiB of numbers, so that one call
// cannot take the node's memory.
constexpr std::uint64_t kMaxLength = 1048576;
// Interruption is looked at between runs, once this many elements have been
// computed since the last look: often enough to end within milliseconds,
// rarely enough to cost nothing against the work.
constexpr std::uint64_t kElementsBetweenLooks = std::uint64_t{1} << 16;

using Series = std::vector<std::uint64_t>;

// Every run hands its series to a function that the optimiser cannot know,
// since it is read through a volatile pointer: no run is dead work that could
// be left out.
void Keep(const std::uint64_t*) {}
void (*const volatile kKeep)(const std::uint64_t*) = Keep;

std::uint64_t ReadCount(const Parameters& inputs, const char* key, std::uint64_t count) {
  inputs.ReadUint64(key, count);
  return count;
}

// One run: a newly made series holding 0 and 1, grown by appending until it
// holds `length` elements. Built apart from the answered series so that the
// optimiser may keep it in registers.
Series FreshSeries(std::uint64_t length) {
  Series series{0, 1};
  while (series.size() < length) {
    const std::size_t last = series.size() - 1;
    series.push_back(series[last] + series[last - 1]);
  }
  return series;
}

}  // namespace

long DisplayOnCout::OnCall(const Parameters& inputs, Channel& channel) {
  std::string text;
  inputs.ReadString("textToDisplay", text);
  // A synchronised stream hands the whole line over at once, flushed.
  std::osyncstream(std::cout) << text << std::endl;
  return AnswerEmptySuccess(inputs, channel);
}

long Sleep::OnCall(const Parameters& inputs, Channel& channel) {
  int remaining = 0;
  inputs.ReadInt32("waitingTime", remaining);
  while (remaining > 0 && !channel.IsInterrupted()) {
    const double start = OZ::getCurrentTime();
    OZ::sleep(remaining < kLongestPauseMilliseconds ? remaining : kLongestPauseMilliseconds);
    remaining -= static_cast<int>((OZ::getCurrentTime() - start) * 1000.0);
  }
  return AnswerEmptySuccess(inputs, channel);
}

// Every run computes the same series, so an interrupted call still answers
// the exact series of the runs it made (at least one).
long Fibonacci::OnCall(const Parameters& inputs, Channel& channel) {
  const std::uint64_t length = ReadCount(inputs, "nbElem", kDefaultLength);
  const std::uint64_t runs = ReadCount(inputs, "nbRun", kDefaultRuns);
  // The bound guards what is built: without runs nothing is.
  if (length > kMaxLength && runs != 0) {
    AnswerErrorPair(inputs, channel, 1, "nbElem must be at most 1048576");
    return E_FAIL;
  }
  Series series;
  std::uint64_t since_look = 0;
  for (std::uint64_t run = 0; run < runs; ++run) {
    series = FreshSeries(length);
    kKeep(series.data());
    since_look += series.size();
    if (since_look >= kElementsBetweenLooks) {
      if (channel.IsInterrupted()) break;
      since_look = 0;
    }
  }
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteUint64Array("result", series);
  return channel.AnswerSuccess(answer);
}

}  // namespace ZYL
