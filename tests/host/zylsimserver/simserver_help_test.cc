// zylsimserver --help and --version, through the real binary.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_process.h"

namespace {

// Runs the real program once per row and checks for exit status 0, the expected opening of
// standard output and an empty standard error.
TEST(SimserverHelp, PrintsUsageOrVersionAndExitsZero) {
  struct Case {
    const char* arguments;
    const char* start;
  };
  const Case cases[] = {
      {"--help", "usage: zylsimserver --port P"},
      {"-h", "usage: zylsimserver --port P"},
      {"--port 0 --help", "usage: zylsimserver --port P"},  // a bad option does not matter
      {"--version", "zylsimserver "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const zyltest::ProgramOutcome outcome = zyltest::RunProgram("zylsimserver", c.arguments);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out.rfind(c.start, 0), 0u) << outcome.out;
    EXPECT_EQ(outcome.err, "");
  }
  // Writes to /dev/full fail with ENOSPC, so the help text is lost and the status has to be 4, not
  // 0.
  EXPECT_EQ(zyltest::RunProgram("zylsimserver", "--help > /dev/full").exit_status, 4);
}

}  // namespace
