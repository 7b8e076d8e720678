// The system probes and the functions that answer them, on this machine.
#include "functions/system.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OZKernel.h"
#include "recording_channel.h"

namespace {

// Runs a function that needs no inputs and checks that it succeeded. The checks are EXPECT, since
// the ASSERT macros return without a value and cannot be used in a function that returns one.
zyltest::CallResult Call(ZYL::FunctionInterface& function) {
  const zyltest::CallResult result = zyltest::Run(function, "{}");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.answered());
  EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
  return result;
}

// The expected texts come from the same system calls in the same process, so the test holds on any
// host name that needs no JSON escaping. Only the system name is fixed, which ties the test to
// Linux.
TEST(SystemNames, AnswerWhatTheKernelReports) {
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  ZYL::GetHostname hostname;
  ZYL::GetSysname sysname;
  ZYL::GetPid pid;
  EXPECT_EQ(Call(hostname).text(), std::string(R"({"hostname":")") + names.nodename + "\"}");
  EXPECT_EQ(Call(sysname).text(), R"({"sysname":"Linux"})");
  EXPECT_EQ(Call(pid).text(), "{\"pid\":" + std::to_string(getpid()) + "}");
}

// For a name without a dot, find gives npos and substr returns the whole name, so both forms must
// then be equal. "host.example" would give "host".
TEST(SystemNames, TheShortHostnameStopsAtTheFirstDot) {
  const std::string full = OZ::getHostname(false);
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(OZ::getHostname(true), full.substr(0, full.find('.')));
}

// A name the probe gives that no record can hold (empty, or not UTF-8) is
// the failure, never a success without its property.
TEST(SystemNames, ANameThatCannotBeWrittenIsTheFailure) {
  struct Case {
    std::string name;
    const char* answer;  // the success record's text; null: the zylError
  };
  // The bytes ff and fe never occur in UTF-8, and c3 alone opens a two-byte character that is
  // never finished. Followed by a9 it is complete, so the second name is valid.
  const Case cases[] = {
      {"host.example", R"({"hostname":"host.example"})"},
      {"h\xc3\xa9te", "{\"hostname\":\"h\xc3\xa9te\"}"},
      {"", nullptr},
      {"h\xff\xfete", nullptr},
      {"\xc3", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<zyltest::RecordingSink>();
    ZYL::Channel channel = zylplatform::MakeChannel(sink);
    // The name is passed in directly because the machine's own name cannot be made empty or
    // malformed here. The status is 0 even for a failure, which is told only by the answer.
    EXPECT_EQ(ZYL::AnswerProbedName(zyltest::Record("{}"), channel, "hostname", c.name, "no name"),
              0);
    const auto answer = sink->answer();
    // The lines below dereference the optional, so the test must stop here if nothing was
    // answered.
    ASSERT_TRUE(answer.has_value());
    if (c.answer != nullptr) {
      EXPECT_EQ(answer->kind, zylplatform::AnswerKind::kSuccess);
      EXPECT_EQ(answer->record.ExportToUtf8(), c.answer);
    } else {
      EXPECT_EQ(answer->kind, zylplatform::AnswerKind::kZYLError);
      EXPECT_EQ(answer->code, -1);
      EXPECT_EQ(answer->text.Utf8(), "no name");
    }
  }
}

// The clock starts before the call, so the 250 milliseconds cover the whole of it. The value
// starts at -1, outside the accepted range, so a value left unset cannot pass.
TEST(CpuUsage, AnswersAPercentageAfterTheSamplingPause) {
  ZYL::GetCpuUsage usage;
  const auto start = std::chrono::steady_clock::now();
  const zyltest::CallResult result = Call(usage);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  double value = -1.0;
  ASSERT_GE(result.record().ReadDouble("value", value), 0);
  EXPECT_GE(value, 0.0);
  EXPECT_LE(value, 100.0);
  EXPECT_EQ(result.record().GetPropertyCount(), 1u);
}

TEST(CpuUsage, CountsThisThreadsWork) {
  // Built before the spin and read after it, so that the work falls between the two.
  const OZ::Cpu cpu;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  // Volatile makes every read and write count as an effect, so the compiler cannot drop the loop's
  // work.
  volatile std::uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < end) spin = spin + 1;
  EXPECT_GT(cpu.GetValue(), 0.0);
}

TEST(MemoryUsage, AnswersTheFourFiguresInOrder) {
  ZYL::GetMemoryUsage memory;
  const zyltest::CallResult result = Call(memory);
  const std::string text = result.text();
  const std::vector<std::string> keys = {"availablePhysicalMemory", "totalPhysicalMemory",
                                         "physicalMemoryLoadInPercent", "processMemory"};
  // Each key must be found no earlier than the one before it. The quotes around the key make only
  // a whole property name match.
  std::size_t previous = 0;
  for (const std::string& key : keys) {
    const std::size_t at = text.find("\"" + key + "\"");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, previous) << key;
    previous = at;
  }
  EXPECT_EQ(result.record().GetPropertyCount(), keys.size());

  std::uint64_t available = 0, total = 0, process = 0;
  double load = -1.0;
  ASSERT_GE(result.record().ReadUint64("availablePhysicalMemory", available), 0);
  ASSERT_GE(result.record().ReadUint64("totalPhysicalMemory", total), 0);
  ASSERT_GE(result.record().ReadDouble("physicalMemoryLoadInPercent", load), 0);
  ASSERT_GE(result.record().ReadUint64("processMemory", process), 0);
  // Bytes: more than a megabyte of memory, and a process that fits in it.
  EXPECT_GT(total, std::uint64_t{1} << 20);
  EXPECT_LE(available, total);
  // The load is computed again from the two figures in the same answer, so all three must come
  // from one reading of the memory.
  EXPECT_DOUBLE_EQ(load, ZYL::PhysicalMemoryLoad(available, total));
  EXPECT_GT(process, std::uint64_t{1} << 20);
  EXPECT_LT(process, total);
}

// A block that nothing reads is dead to the optimiser, which may drop its
// allocation and its writes. Handing it to a function known only at run time
// (read through a volatile pointer) keeps both.
void Escape(const char*) {}
void (*const volatile kEscape)(const char*) = Escape;

TEST(MemoryUsage, ProcessMemoryIsInBytes) {
  constexpr std::size_t kBlock = 64u << 20;
  std::uint64_t before = 0;
  ASSERT_TRUE(OZ::getProcessMemory(before));
  std::vector<char> block(kBlock);
  std::memset(block.data(), 1, block.size());  // resident only once touched
  kEscape(block.data());
  std::uint64_t after = 0;
  ASSERT_TRUE(OZ::getProcessMemory(after));
  // Half the block leaves room for other memory given back between the readings. A figure in
  // kilobytes would grow by only about 65,536 and miss the 33,554,432 asked for.
  EXPECT_GE(after, before + kBlock / 2);
}

TEST(MemoryUsage, LoadIsTheShareInUseAndZeroWithoutATotal) {
  struct Case {
    std::uint64_t available;
    std::uint64_t total;
    double load;
  };
  // With 200 of 800 available, 600 are in use, which is 75 percent. A total of zero gives 0
  // instead of a division by zero. In the last case, multiplying the share in use by 100 in 64-bit
  // integers would overflow before the division.
  const Case cases[] = {
      {200, 800, 75.0}, {0, 800, 100.0}, {800, 800, 0.0},
      {0, 0, 0.0},      {5, 0, 0.0},     {std::uint64_t{1} << 62, std::uint64_t{1} << 63, 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.available) + " of " + std::to_string(c.total));
    EXPECT_DOUBLE_EQ(ZYL::PhysicalMemoryLoad(c.available, c.total), c.load);
  }
}

}  // namespace
