// What zylhost loads: NATS, its TLS libraries and the network across hosts
// only with --nats; jemalloc only for serve and large fan-outs. The dynamic
// loader lists every object it loads (LD_DEBUG=files) on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/zylhost/allocator.h"
#include "support/nats_test_server.h"
#include "support/program_process.h"
#include "support/sanitized.h"

namespace {

using zyltest::ProgramProcess;

// The sanitizers bring their own allocator.
using zyltest::kSanitized;

std::string FileText(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// The start on jemalloc puts back the preload it was given, or none, for
// what the program starts in turn.
TEST(ZylhostLibraries, AStartOnJemallocPutsBackThePreloadItWasGiven) {
  char program[] = "zylhost";
  char* argv[] = {program, nullptr};
  const struct {
    const char* switched;  // what the first start left for the second
    const char* preload;   // the LD_PRELOAD the second then has
  } cases[] = {{"=/lib/a.so:/lib/b.so", "/lib/a.so:/lib/b.so"}, {"=", ""}, {"", nullptr}};
  for (const auto& start : cases) {
    setenv("ZYL_ALLOCATOR_SWITCHED", start.switched, 1);
    setenv("LD_PRELOAD", "/jemalloc.so", 1);
    zylhost::KeepArguments(argv);
    const char* preload = std::getenv("LD_PRELOAD");
    if (start.preload == nullptr) {
      EXPECT_EQ(preload, nullptr) << start.switched;
    } else {
      ASSERT_NE(preload, nullptr) << start.switched;
      EXPECT_STREQ(preload, start.preload);
    }
    EXPECT_EQ(std::getenv("ZYL_ALLOCATOR_SWITCHED"), nullptr);
  }
  unsetenv("LD_PRELOAD");
}

// Standard error of zylhost run with the loader's list of what it loads.
std::string LoadedBy(const std::string& arguments) {
  const auto outcome =
      ProgramProcess("/usr/bin/env", "LD_DEBUG=files " ZYL_BIN_DIR "/zylhost " + arguments).Wait();
  EXPECT_EQ(outcome.exit_status, 0) << arguments << "\n" << outcome.err.substr(0, 2000);
  return outcome.err;
}

TEST(ZylhostLibraries, NatsAndTlsAreLoadedOnlyWithNats) {
  const std::string call = R"(call zylStringConcat '{"string1":"a","string2":"b"}')";
  for (const std::string& arguments : {std::string("--version"), call}) {
    const std::string loaded = LoadedBy(arguments);
    for (const char* library : {"libZYLRemote", "libnats", "libssl", "libcrypto"})
      EXPECT_EQ(loaded.find(library), std::string::npos) << arguments << " loaded " << library;
  }
  zylnettest::NatsTestServer server;
  const std::string loaded = LoadedBy("--nats " + server.url() + " " + call);
  for (const char* library : {"libZYLRemote", "libnats"})
    EXPECT_NE(loaded.find(library), std::string::npos) << "--nats did not load " << library;
}

TEST(ZylhostLibraries, ServeAndLargeFanOutsRunOnJemalloc) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers bring their own allocator";
  // A small fan-out: not worth a second start.
  const std::string small =
      R"(--pool w=2 call zylApplyForEach '{"function":"zylGetValue","pool":"w","inputs":[{},{}]}')";
  EXPECT_EQ(LoadedBy(small).find("libjemalloc"), std::string::npos);
  // A large one, from a file: started again on jemalloc, with the same
  // arguments, and its answer as ever.
  std::string inputs;
  for (int i = 0; i < 3000; ++i) inputs += std::string(i == 0 ? "" : ",") + "{}";
  const std::string path = ::testing::TempDir() + "/zyl-large-fanout.json";
  std::ofstream(path) << R"({"function":"zylGetValue","pool":"w","inputs":[)" << inputs << "]}";
  const auto large = ProgramProcess("/usr/bin/env", "LD_DEBUG=files " ZYL_BIN_DIR
                                                    "/zylhost --pool w=2 call "
                                                    "zylApplyForEach @" +
                                                        path)
                         .Wait();
  EXPECT_EQ(large.exit_status, 0) << large.err.substr(0, 2000);
  EXPECT_NE(large.err.find("libjemalloc"), std::string::npos);
  EXPECT_NE(large.out.find(R"("answer":"success")"), std::string::npos) << large.out.substr(0, 300);

  zylnettest::NatsTestServer server;
  ProgramProcess serve("zylhost", "--nats " + server.url() + " serve");
  ASSERT_TRUE(serve.WaitForError("zylhost: serving", std::chrono::seconds(20)));
  const std::string proc = "/proc/" + std::to_string(serve.pid());
  EXPECT_NE(FileText(proc + "/maps").find("libjemalloc"), std::string::npos);
  EXPECT_EQ(FileText(proc + "/comm"), "zylhost\n");  // its name as ever, for ps and kill
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait().exit_status, 0);
}

}  // namespace
