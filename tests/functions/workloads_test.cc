// zylDisplayOnCout, zylSleep and zylFibonacci.
#include "functions/workloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OZKernel.h"
#include "functions/base/status.h"
#include "recording_channel.h"
#include "support/answer_table.h"
#include "support/interrupted_call.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns void because the ASSERT below requires it. That ASSERT leaves only this helper, and the
// calling test goes on.
void ExpectEmptySuccess(const zyltest::CallResult& result) {
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(result.answered());
  EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(result.text(), "{}");
}

// The "result" of a Fibonacci answer.
std::vector<std::uint64_t> SeriesOf(const zyltest::CallResult& result) {
  std::vector<std::uint64_t> series;
  EXPECT_GE(result.record().ReadUint64Array("result", series), 0);
  return series;
}

TEST(DisplayOnCout, PrintsTheTextAsOneLine) {
  struct Case {
    const char* inputs;
    const char* printed;
  };
  // The escapes in the inputs are JSON escapes inside raw strings, so it is the record that
  // decodes them; they must come out as UTF-8 bytes. An absent text still prints its newline, and
  // a newline inside the text is kept.
  const Case cases[] = {
      {R"({"textToDisplay":"hello"})", "hello\n"},
      {R"({})", "\n"},
      {R"({"textToDisplay":"caf\u00e9 \u20ac"})", "caf\xc3\xa9 \xe2\x82\xac\n"},
      {R"({"textToDisplay":"two\nlines"})", "two\nlines\n"},
  };
  ZYL::DisplayOnCout display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    // Only the call itself is captured, so messages from the checks after it still reach the real
    // output.
    testing::internal::CaptureStdout();
    const zyltest::CallResult result = zyltest::Run(display, c.inputs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    ExpectEmptySuccess(result);
  }
}

TEST(DisplayOnCout, LinesOfTwoThreadsNeverInterleave) {
  constexpr int kLines = 200;
  // Each thread prints one letter only, so a mixed line is recognised by its content and a joined
  // or cut one by its length.
  const std::string lines[] = {std::string(8000, 'a'), std::string(8000, 'b')};
  ZYL::DisplayOnCout display;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (const std::string& line : lines) {
    // The line is captured by reference, which holds because the array outlives the threads,
    // joined below.
    threads.emplace_back([&display, &line] {
      const ZYL::Parameters inputs = zyltest::Record("{\"textToDisplay\":\"" + line + "\"}");
      for (int i = 0; i < kLines; ++i) zyltest::Run(display, inputs);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Read after the join, so that every line has been printed and none goes past the capture.
  std::istringstream printed(testing::internal::GetCapturedStdout());
  int count[2] = {0, 0};
  for (std::string line; std::getline(printed, line);) {
    // Text and newline must go out as one piece: if the other thread came between them, the result
    // would be a line of 16000 characters and an empty one.
    ASSERT_TRUE(line == lines[0] || line == lines[1]) << "a broken line of " << line.size();
    // The comparison is 0 for the first line and 1 for the second, which picks the counter.
    ++count[line == lines[1]];
  }
  EXPECT_EQ(count[0], kLines);
  EXPECT_EQ(count[1], kLines);
}

TEST(Sleep, WaitsTheWholeTime) {
  ZYL::Sleep sleep;
  // Only a lower bound is checked, since a busy machine may take longer to wake up.
  const Clock::time_point start = Clock::now();
  ExpectEmptySuccess(zyltest::Run(sleep, R"({"waitingTime":900})"));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
}

TEST(Sleep, NothingToWaitAnswersAtOnce) {
  ZYL::Sleep sleep;
  // A negative, absent or textual time is no error: each counts as nothing to wait for and still
  // answers the empty success.
  for (const char* inputs :
       {R"({"waitingTime":0})", R"({"waitingTime":-5})", R"({})", R"({"waitingTime":"1000"})"}) {
    SCOPED_TRACE(inputs);
    ExpectEmptySuccess(zyltest::Run(sleep, inputs));
  }
}

// Upper bounds here are far from the wait asked, so that only a wait that
// ignores the interruption fails them.
TEST(Sleep, AnInterruptedCallAnswersAtOnce) {
  ZYL::Sleep sleep;
  const Clock::time_point start = Clock::now();
  // The interruption is already set when the call begins. The answer is still a success, not an
  // error.
  ExpectEmptySuccess(zyltest::Run(sleep, R"({"waitingTime":60000})", /*interrupted=*/true));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST(Sleep, AnInterruptionEndsTheWaitAtTheNextStep) {
  ZYL::Sleep sleep;
  const zyltest::InterruptedCall call =
      zyltest::RunInterrupted(sleep, R"({"waitingTime":60000})", 200);
  ExpectEmptySuccess(call.result);
  // The interruption must end the wait without adding an answer of its own.
  EXPECT_EQ(call.result.sink->answers(), 1);
  // The call must not return before the interruption comes at 200 milliseconds, which shows that
  // it was really waiting.
  EXPECT_GE(call.took, std::chrono::milliseconds(200));
  EXPECT_LT(call.took, std::chrono::seconds(30));
}

TEST(Fibonacci, AnswersTheSeriesOfTheLastRun) {
  // A single run never builds fewer than the two starting elements, so lengths 0 and 1 also give
  // [0,1]. Every run starts over, so 1000 runs of 10 elements still answer 10.
  zyltest::ExpectAnswers<ZYL::Fibonacci>({
      {R"({"nbElem":5,"nbRun":0})", R"({"result":[]})"},
      {R"({"nbElem":0,"nbRun":1})", R"({"result":[0,1]})"},
      {R"({"nbElem":1,"nbRun":1})", R"({"result":[0,1]})"},
      {R"({"nbElem":2,"nbRun":1})", R"({"result":[0,1]})"},
      {R"({"nbElem":5,"nbRun":1})", R"({"result":[0,1,1,2,3]})"},
      {R"({"nbElem":10,"nbRun":1000})", R"({"result":[0,1,1,2,3,5,8,13,21,34]})"},
      // No more than 1048576 elements in one call built; without runs
      // nothing is built, whatever the length.
      {R"({"nbElem":1048577,"nbRun":1})",
       R"({"errorCode":1,"error":"nbElem must be at most 1048576"})",
       zylplatform::AnswerKind::kError, ZYL::E_FAIL},
      {R"({"nbElem":18446744073709551615,"nbRun":0})", R"({"result":[]})"},
      {R"({"nbElem":1048577,"nbRun":0})", R"({"result":[]})"},
  });
}

// The limit itself is allowed; one element more is refused.
TEST(Fibonacci, TheLongestSeriesIsAnswered) {
  ZYL::Fibonacci fibonacci;
  EXPECT_EQ(SeriesOf(zyltest::Run(fibonacci, R"({"nbElem":1048576,"nbRun":1})")).size(), 1048576u);
}

// Runs that would last tens of seconds end soon after the interruption, with the
// series of the runs made, which is the exact series.
TEST(Fibonacci, AnInterruptionEndsTheRunsWithinASecond) {
  ZYL::Fibonacci fibonacci;
  // The full work would be 128 times 67108864, about 8.6 billion elements, so the call cannot
  // finish by itself before the interruption.
  const zyltest::InterruptedCall call =
      zyltest::RunInterrupted(fibonacci, R"({"nbElem":128,"nbRun":67108864})", 200);
  EXPECT_LT(call.after, std::chrono::seconds(1));
  EXPECT_EQ(call.result.status, 0);
  ASSERT_EQ(call.result.sink->answers(), 1);
  const std::vector<std::uint64_t> series = SeriesOf(call.result);
  // The series must have its full length: an interruption may skip later runs but not cut one
  // short.
  ASSERT_EQ(series.size(), 128u);
  EXPECT_EQ(series[93], 12200160415121876738u);
}

TEST(Fibonacci, WrapsAroundModulo2To64) {
  ZYL::Fibonacci fibonacci;
  const std::vector<std::uint64_t> series =
      SeriesOf(zyltest::Run(fibonacci, R"({"nbElem":95,"nbRun":2})"));
  ASSERT_EQ(series.size(), 95u);
  EXPECT_EQ(series[93], 12200160415121876738u);  // the last below 2^64
  EXPECT_EQ(series[94], 1293530146158671551u);   // F(94) - 2^64
  // The unsigned sum wraps in the same way as the series, so the rule also holds for the last
  // element. The first two are the starting values and have no sum to check.
  for (std::size_t i = 2; i < series.size(); ++i)
    EXPECT_EQ(series[i], series[i - 1] + series[i - 2]);
}

// A negative length cannot be read as an unsigned number, so the default applies. Wrapped around
// it would be far above the limit and refused.
TEST(Fibonacci, AMissingOrUnreadableLengthIs128) {
  ZYL::Fibonacci fibonacci;
  for (const char* inputs : {R"({"nbRun":1})", R"({"nbElem":-3,"nbRun":1})"}) {
    SCOPED_TRACE(inputs);
    EXPECT_EQ(SeriesOf(zyltest::Run(fibonacci, inputs)).size(), 128u);
  }
}

}  // namespace
