// What zylhost loads: NATS, its TLS libraries and the network across hosts
// only with --nats. The dynamic loader lists every object it loads
// (LD_DEBUG=files) on standard error.
#include <gtest/gtest.h>

#include <string>

#include "support/nats_test_server.h"
#include "support/program_process.h"

namespace {

using zyltest::ProgramProcess;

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

}  // namespace
