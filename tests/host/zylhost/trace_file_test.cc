// zylhost --trace-file: the calls between nodes as Chrome trace-event JSON,
// each one a begin and an end, through the real binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_process.h"
#include "zyl/parameters.h"

namespace {

// The process id keeps parallel test processes apart: process 4242 gets 4242_trace.json. Within
// one process, the same name gives the same file.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

// An unreadable file gives an empty string, which the JSON import in the test below then has to
// reject.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// What the trace says of one call id. Begins and ends are counted rather than flagged, so a
// duplicate shows as 2 and an unfinished call as 0 ends.
struct Span {
  int begins = 0;
  int ends = 0;
  std::int64_t begin_ts = 0;
  std::int64_t end_ts = 0;
  std::string name;
};

TEST(ZylhostTraceFile, HoldsABeginAndAnEndForEveryCallBetweenNodes) {
  const std::string script = TempPath("trace.jsonl");
  const std::string trace = TempPath("trace.json");
  // A fan-out of three elements, one of which fails, and a cron job that
  // calls every pass until it is stopped.
  std::ofstream(script)
      << R"({"call":"zylApplyForEach","args":{"function":"zylRandom","version":1,"pool":"w","inputs":[{"min":1,"max":2},{},{"min":1,"max":2}]}})"
      << "\n"
      << R"({"call":"zylStartCron","args":{"cronJobName":"c","function":"zylIncrement","version":1,"delayInSeconds":0}})"
      << "\n"
      << R"({"sleep":100})"
      << "\n"
      << R"({"call":"zylStopCron","args":{"cronJobName":"c"}})"
      << "\n";
  const zyltest::ProgramOutcome outcome =
      zyltest::RunProgram("zylhost", "--pool w=3 run " + script + " --trace-file " + trace);
  // The element {} leaves min and max at 0, an empty range, so it fails. A failed element does not
  // change the exit status of the script.
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;

  ZYL::Parameters file;
  std::string error;
  ASSERT_TRUE(file.ImportFromUtf8(ReadFile(trace), &error)) << error;
  std::vector<ZYL::Parameters> events;
  ASSERT_GE(file.ReadParametersArray("traceEvents", "Parameters", events), 0);
  // Keyed by id, so begins and ends pair up even when the events of several calls are interleaved.
  std::map<std::uint64_t, Span> calls;
  std::map<std::string, int> per_function;
  for (const ZYL::Parameters& event : events) {
    std::string phase;
    ASSERT_GE(event.ReadString("ph", phase), 0) << event.ExportToUtf8();
    // This must come before the reads below, which demand an id and a timestamp that such an event
    // need not have.
    if (phase == "M") continue;  // a track's name
    std::uint64_t id = 0;
    std::int64_t ts = 0;
    int pid = 0;
    int tid = 0;
    std::string name;
    std::string category;
    ASSERT_GE(event.ReadUint64("id", id), 0) << event.ExportToUtf8();
    ASSERT_GE(event.ReadInt64("ts", ts), 0);
    ASSERT_GE(event.ReadInt32("pid", pid), 0);
    ASSERT_GE(event.ReadInt32("tid", tid), 0);
    ASSERT_GE(event.ReadString("name", name), 0);
    ASSERT_GE(event.ReadString("cat", category), 0);
    // The entry is made by whichever event comes first, so an end without a begin is kept and
    // fails the count below.
    Span& span = calls[id];
    span.name = name;
    if (phase == "b") {
      ++span.begins;
      span.begin_ts = ts;
      // Counted at the begin only, so each call counts once.
      ++per_function[name];
    } else {
      // Any phase other than "M", "b" and "e" stops the test.
      ASSERT_EQ(phase, "e");
      ++span.ends;
      span.end_ts = ts;
    }
  }
  for (const auto& [id, span] : calls) {
    SCOPED_TRACE(span.name + " " + std::to_string(id));
    EXPECT_EQ(span.begins, 1);
    EXPECT_EQ(span.ends, 1);
    // Equal timestamps are allowed: a short call can begin and end within one tick.
    EXPECT_LE(span.begin_ts, span.end_ts);
  }
  // The failed element is traced like the other two.
  EXPECT_EQ(per_function["zylRandom"], 3);
  // How many times the job runs in 100 ms depends on the machine, so only a lower bound can be
  // checked. A name that was not seen reads as 0.
  EXPECT_GE(per_function["zylIncrement"], 1);
  std::remove(script.c_str());
  std::remove(trace.c_str());
}

TEST(ZylhostTraceFile, RefusesAFileItCannotWrite) {
  // The file is refused before any call is made: status 2 and no answer line.
  const zyltest::ProgramOutcome missing =
      zyltest::RunProgram("zylhost", "--trace-file /nonexistent/trace.json call zylGetValue");
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "zylhost: cannot write the trace file \"/nonexistent/trace.json\": no such file or "
            "directory\n");
  // /dev/full can be opened but fails every write, so the error appears only when the trace is
  // written, and the status is 4 instead of 2.
  const zyltest::ProgramOutcome full =
      zyltest::RunProgram("zylhost", "--trace-file /dev/full call zylGetValue");
  EXPECT_EQ(full.exit_status, 4);
  EXPECT_NE(full.err.find("no space left on device"), std::string::npos) << full.err;
}

}  // namespace
